#pragma once
// The handlers that live for the whole run: the main window's close handler, the second-instance handler,
// the global-shortcut handler, and the two start-up tasks (the service warm-up and the pill's pre-creation).
//
// Threads: the handlers run on the main thread; the two tasks run on the runtime and reach windows only by
// posting to the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "net/http_client.hpp"
#include "platform/global_shortcuts.hpp"
#include "runtime/runtime.hpp"

namespace zz::app {

inline constexpr const char* kAutostartArg = "--autostart";

// Whether "--autostart" is among the arguments (the program's own path included), exactly.
[[nodiscard]] bool has_autostart_arg(const std::vector<std::string>& args);

// The close request of a window: for "main", keeps the window, hides it and logs; returns whether it handled
// the request (every other window is left to the shell).
bool handle_main_window_event(App& app, const std::string& label);

// A window was shown. For "main" while the stored session sits in a locked keyring: reads it again, without
// raising the unlock dialog, in a runtime task (another program may have unlocked the keyring meanwhile).
void handle_window_shown(App& app, const std::string& label);

// A later start of the program handed over its arguments: bring the main window forward.
void handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The debug forms of a shortcut (modifiers, key, identifier) and of one of its events (identifier, state), as
// the hotkey event line logs them.
[[nodiscard]] std::pair<std::string, std::string> shortcut_debug_forms(const std::string& shortcut,
                                                                       platform::ShortcutState state);

// Every event of a registered global shortcut: logged, then handed to the hotkey (Escape cancels).
void global_shortcut_handler(App& app, const std::string& shortcut, platform::ShortcutState state);

// How long the main loop may take to end after SIGTERM or SIGINT before the process ends without it.
inline constexpr std::chrono::seconds kSignalQuitGrace{2};

// How long an orderly way out (Quit, a termination signal) may wait for the keyboard to put back the lock of
// a Caps Lock press it swallowed and that is still down; it waits only when there is one.
inline constexpr std::chrono::milliseconds kExitCapsLockBound{200};

// SIGTERM or SIGINT, on the signal watcher's thread: one INFO line naming the signal, then the tray's Quit
// (`quit`, which ends the main loop with the code given) with exit code 128 + the signal's number. When the
// process still runs kSignalQuitGrace later, it runs `before_exit` (the ways out's own last step) and ends at
// once with that code. Never returns.
[[noreturn]] void handle_termination_signal(int number, std::string_view name,
                                            const std::function<void(int code)>& quit,
                                            const std::function<void()>& before_exit);

// GET <base>/api/usage with a 5 s time-out, answer dropped; only logged.
[[nodiscard]] runtime::Task<void> prewarm_connection(std::shared_ptr<net::HttpClient> client,
                                                     std::string base_url);

// After 1.5 s, has the hidden pill window created (on the main thread).
[[nodiscard]] runtime::Task<void> precreate_pill_later(App& app);

}  // namespace zz::app
