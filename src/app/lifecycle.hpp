#pragma once
// The application handle and the handlers that live for the whole run: the main window's close handler, the
// second-instance handler, the global-shortcut handler, and the two start-up tasks (the service warm-up and
// the pill's pre-creation).
//
// Threads: App is built by `run` on the main thread and lives until the process ends; the handlers run on the
// main thread; the two tasks run on the runtime and reach windows only by posting to the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/requests.hpp"
#include "net/http_client.hpp"
#include "output/clipboard_paste.hpp"
#include "pill/pill.hpp"
#include "platform/app_dirs.hpp"
#include "platform/audio_input.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/key_injector.hpp"
#include "platform/main_thread.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "storage/db.hpp"
#include "tray/tray.hpp"

namespace zz::app {

inline constexpr const char* kLogTarget = "app_lib";
inline constexpr const char* kAutostartArg = "--autostart";
inline constexpr const char* kMainLabel = platform::kMainWindow;

struct App {
  std::vector<std::string> args;
  const platform::AppDirs& dirs;
  platform::MainThread& main_thread;
  shell::Shell& shell;
  platform::GlobalShortcuts& shortcuts;
  runtime::Runtime& runtime;
  std::shared_ptr<state::AppState> state;
  state::HotkeyManager& hotkey;
  // The hotkey's start, stop and cancel requests (keys, the tray's "Start Recording", Escape).
  hotkey::RecordingRequests& hotkey_requests;
  // The "hotkey-listener" thread and the keyboard hook; started by the set-up.
  hotkey::HotkeyListener& hotkey_listener;
  std::shared_ptr<platform::AudioInput> audio_input;
  // Synthetic keys (the paste, the hotkey's Caps Lock and probe) and the record the key listener consults.
  platform::KeyInjector& keys;
  // The paste output of the recordings with auto-paste.
  output::ClipboardPaste& paste;
  std::string service_base_url;
  // What the command bodies reach; setup_app registers the history database there once it opened.
  CommandContext& commands;
  // Ends the event loop; the process then exits with `code`.
  std::function<void(int code)> quit;
  tray::SystemTray& tray;
  pill::Pill& pill;
};

// Whether "--autostart" is among the arguments (the program's own path included), exactly.
[[nodiscard]] bool has_autostart_arg(const std::vector<std::string>& args);

// The close request of a window: for "main", keeps the window, hides it and logs; returns whether it handled
// the request (every other window is left to the shell).
bool handle_main_window_event(App& app, const std::string& label);

// A later start of the program handed over its arguments: bring the main window forward.
void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The debug forms of a shortcut (modifiers, key, identifier) and of one of its events (identifier, state), as
// the hotkey event line logs them.
[[nodiscard]] std::pair<std::string, std::string> shortcut_debug_forms(const std::string& shortcut,
                                                                       platform::ShortcutState state);

// Every event of a registered global shortcut: logged, then handed to the hotkey (Escape cancels).
void global_shortcut_handler(App& app, const std::string& shortcut, platform::ShortcutState state);

// GET <base>/api/usage with a 5 s time-out, answer dropped; only logged.
[[nodiscard]] runtime::Task<void> prewarm_connection(std::shared_ptr<net::HttpClient> client,
                                                     std::string base_url);

// After 1.5 s, has the hidden pill window created (on the main thread).
[[nodiscard]] runtime::Task<void> precreate_pill_later(App& app);

// The host part of an origin ("https://api.example.com:8443" -> "api.example.com").
[[nodiscard]] std::string host_of(const std::string& base_url);

}  // namespace zz::app
