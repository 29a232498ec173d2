#pragma once
// The system keyboard as the hotkey sees it: every key event of every application (by the hotkey's
// virtual-key codes), the asynchronous key state, the tests for a keyboard taken from us (a locked screen),
// the watchdogs' probe and the Caps Lock give-back.
//
// Threads: `run` is the body of the "hotkey-listener" thread the hotkey module creates; the handler is called
// on it, one event at a time. The other operations may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>

#include "util/result.hpp"

namespace zz::platform {

// Marks on the key events the program injects itself (the word a listener finds in `KeyEvent::extra`).
inline constexpr std::uint32_t kProbeTag = 0x7A7A0B0Eu;
inline constexpr std::uint32_t kReinjectTag = 0x7A7A0CA9u;

struct KeyEvent {
  std::uint32_t vk = 0;     // virtual-key code (0x14 Caps Lock, 0xA2 left Control, 0x41 A, ...)
  bool down = false;        // key down, else key up
  bool injected = false;    // sent by this program (the paste's Control+V, a probe, a re-injected Caps Lock)
  std::uint32_t extra = 0;  // kProbeTag / kReinjectTag for those two; 0 otherwise
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Returns true to swallow the event (as far as the system allows: see the backend).
  using Handler = std::function<bool(const KeyEvent&)>;
  // Runs on the calling thread for the rest of the process: connects, reports success or the failure
  // "install keyboard hook failed: {}" through `started` (exactly once), then delivers every key event.
  // Returns only when the connection is lost.
  virtual void run(Handler handler, std::function<void(Result<void>)> started) = 0;
  // The asynchronous key state: whether the key is down now, by the system's own count.
  [[nodiscard]] virtual bool key_down(std::uint32_t vk) = 0;
  // False while the input is taken from us (a locked screen).
  [[nodiscard]] virtual bool input_desktop_open() = 0;
  // Sends one probe key event (extra kProbeTag); false when the system refused it.
  [[nodiscard]] virtual bool send_probe() = 0;
  // Gives one Caps Lock tap back to the system, so the lock toggles once as the tap would have (a press
  // and release with extra kReinjectTag, or the lock flipped directly where injected keys could collide with
  // a held one); how many of the tap's two events it accepted (2 when done without events).
  [[nodiscard]] virtual int reinject_caps() = 0;
  // The process is about to end: while a swallowed Caps Lock press is down, puts the lock back to what the
  // user should see, as that press's release would have. Returns at once when none is down or the keyboard
  // is gone, and after `bound` at most.
  virtual void put_back_caps_lock_before_exit(std::chrono::milliseconds bound) = 0;
};

}  // namespace zz::platform
