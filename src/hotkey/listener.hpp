#pragma once
// The hotkey listener: the "hotkey-listener" thread that runs the system keyboard's event loop and hands
// every key event to the keyboard hook, with the hook's timers beside it. `start` is the start-up handshake:
// it waits at most 2 s for the thread to report that it listens.
//
// Threads: "hotkey-listener" (created by `start`, never joined: it lives until the process ends or the
// keyboard is stopped) and "hotkey-timers". What they share (hook, timers, keyboard) is held by a shared
// handle, so the thread never outlives it. Owner: the application, for the whole run.
#include <chrono>
#include <memory>

#include "hotkey/hook_ports.hpp"
#include "hotkey/keyboard_hook.hpp"
#include "platform/keyboard.hpp"
#include "state/hotkey_manager.hpp"
#include "util/result.hpp"

namespace zz::hotkey {

inline constexpr std::chrono::milliseconds kListenerStartLimit{2000};

class HotkeyListener {
 public:
  // `timers` defaults to a TimerThread of its own.
  HotkeyListener(state::SharedHotkeyConfig config, HotkeyRequests& requests,
                 std::shared_ptr<platform::Keyboard> keyboard, std::shared_ptr<HookTimers> timers = nullptr);

  // Starts the thread and waits for its report: success, "install keyboard hook failed: {}",
  // "failed to spawn hotkey listener thread: {}" or "timeout waiting for hotkey listener to start".
  [[nodiscard]] Result<void> start(std::chrono::milliseconds limit = kListenerStartLimit);

  [[nodiscard]] const std::shared_ptr<KeyboardHook>& hook() const { return shared_->hook; }

 private:
  struct Shared {
    std::shared_ptr<HookTimers> timers;
    std::shared_ptr<platform::Keyboard> keyboard;
    std::shared_ptr<KeyboardHook> hook;
  };
  std::shared_ptr<Shared> shared_;
};

// Stores the configuration, then starts the listener (waiting at most 2 s); on success logs INFO
// "global hotkey registered: {:?} + {:?}". A failure is the listener's text, not logged here.
[[nodiscard]] Result<void> apply_hotkey(state::HotkeyManager& manager, HotkeyListener& listener,
                                        settings::HotkeyKey key, settings::RecordingMode mode);

}  // namespace zz::hotkey
