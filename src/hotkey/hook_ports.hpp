#pragma once
// What the keyboard hook needs around it, as three small interfaces so its decisions run without threads,
// a display or a recording in tests:
//   HookTimers    the clock and one-shot timers (hold detection, watchdog polls, delayed Caps Lock give-back)
//   (the system keyboard itself is platform::Keyboard)
//   HotkeyRequests the hotkey manager's four requests and its recording flag
#include <chrono>
#include <cstdint>
#include <functional>

namespace zz::hotkey {

using HookClock = std::chrono::steady_clock;
using Instant = HookClock::time_point;
using Duration = HookClock::duration;

class HookTimers {
 public:
  virtual ~HookTimers() = default;
  [[nodiscard]] virtual Instant now() const = 0;
  // Runs `fn` once, `delay` from now, never on the caller's stack. Callable from any thread, the timers'
  // own included.
  virtual void after(Duration delay, std::function<void()> fn) = 0;
};

class HotkeyRequests {
 public:
  virtual ~HotkeyRequests() = default;
  virtual void start_recording_on_hold() = 0;
  virtual void stop_recording_if_active() = 0;
  virtual void cancel_recording_if_active() = 0;
  virtual void toggle_recording() = 0;
  [[nodiscard]] virtual bool is_recording() const = 0;
};

}  // namespace zz::hotkey
