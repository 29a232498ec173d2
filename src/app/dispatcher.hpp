#pragma once
// The command dispatcher: the program's 25 commands that the pages call by name with one JSON object of
// arguments. It matches the name exactly, decodes the arguments (command_args.hpp), runs the body and answers
// exactly once with compact JSON text or the body's error text.
//
// Threads: invoke_handler is called on the main thread. Synchronous bodies run right there and answer before
// it returns; asynchronous ones run as runtime tasks and answer later from a runtime thread, so the bridge
// must carry such an answer back to its page itself. The dispatcher keeps no state of its own and logs
// nothing.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/system_commands.hpp"
#include "commands/auth_commands.hpp"
#include "platform/app_dirs.hpp"
#include "platform/audio_input.hpp"
#include "platform/autostart.hpp"
#include "platform/launcher.hpp"
#include "platform/windows.hpp"
#include "recording/recorder.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "storage/db.hpp"
#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::app {

// One call's answer: the reply as compact JSON text ("null" for a body without a result), or the error text.
using Answer = Result<std::string>;
using Reply = std::function<void(Answer)>;

// What the command bodies reach: the dispatcher's part of the application handle (app/app.hpp). The account
// commands get only `account`, which also holds the state, the event sink and the service origin every other
// body reaches through it; each reference is held once. Built by the start-up and alive until the program
// ends; every member outlives every call. Only the main thread changes it (the set-up fills `history` once).
struct CommandContext {
  commands::AccountContext account;  // AppState, the session store, the event sink, the service origin
  state::HotkeyManager& hotkey;
  runtime::Runtime& runtime;  // runs the asynchronous commands
  const platform::AppDirs& dirs;
  platform::Windows& windows;
  platform::Launcher& launcher;
  platform::Autostart& autostart;
  std::shared_ptr<platform::AudioInput> audio;  // shared with the recordings and the set-up's prewarm thread
  // The history database, registered by the set-up when it opened; null otherwise.
  std::shared_ptr<storage::HistoryDb> history = nullptr;
  // The recording's start, stop and cancel; null only in tests of other commands.
  recording::Recorder* recorder = nullptr;
  UrlAllowList url_allow = configured_url_allow_list();

  [[nodiscard]] state::AppState& state() const { return account.state; }
};

// Serves `name` when it is one of the program's commands and returns true; `reply` is then called exactly
// once. Returns false for any other name, without calling `reply`: the bridge answers "Command {name} not
// found".
[[nodiscard]] bool invoke_handler(CommandContext& ctx, std::string_view name, util::JsonValue args,
                                  Reply reply);

// Whether `name` is one of the 25 (exact, case-sensitive).
[[nodiscard]] bool is_command(std::string_view name);

// Whether `name` runs as a runtime task (its answer comes later, from a runtime thread).
[[nodiscard]] bool is_async(std::string_view name);

// The 25 names in table order.
[[nodiscard]] std::span<const std::string_view> command_names();

}  // namespace zz::app
