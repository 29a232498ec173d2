#pragma once
// The system keyboard on X11, for the hotkey.
//
// Listening: XInput 2.2 raw key events of all master devices on the root window (2.2 keeps them flowing while
// another client grabs the keyboard), mapped keycode -> keysym (group 0, level 0) -> virtual-key code. Raw
// events carry no repeat flag, so a set of keycodes that are down drops a second press of a held key. Events
// from an XTEST device that match what our injector sent (its record) are reported as injected, with the
// injector's tag; XTEST events of other programs count as real keys.
//
// Caps Lock: X11 lets no client swallow a key's effect on the lock: XKB applies it before any client hears of
// the key. When the handler swallows a real Caps Lock press, the lock state from before that press is put
// back at its release (before the handler hears of the release, so that a give-back comes after it). A
// give-back flips the lock on the listener's thread, in order with the key events: at once, or at the
// release of a swallowed press that is down then (a Caps Lock key injected meanwhile would be dropped by
// the server as the press of a key already down).
//
// Blind: the input counts as taken when a screen locker holds the keyboard: the screen saver is on, or an
// override-redirect window covering the whole screen is on top, and a keyboard grab attempt then fails. The
// grab is only tried in that case, so an ordinary open menu (which holds the grab too) never counts, and no
// focus change is caused while nothing covers the screen. Raw key events keep flowing under any grab, so
// the probe only shows that the listener is alive: a client message sent to a window of the listener's
// own, which no other client receives and which, being no user input, leaves the screen saver alone.
//
// Exit: the listener puts a held swallowed press's lock back when the process is about to end (no release
// will come), on its own thread and connection, in order with the key events; the caller waits a bounded
// time for it, and nothing is asked of a display that is gone.
//
// Threads: `run` is the listener thread's body and owns its connection. `key_down`, `input_desktop_open`
// and `send_probe` share a second connection under `query_mutex_`. `reinject_caps`,
// `put_back_caps_lock_before_exit` and `stop` write to the listener's wake pipe and may be called from any
// thread; the exit's answer comes back under `exit_mutex_`.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keyboard.hpp"

namespace zz::platform::linux_backend {

// How the keyboard reaches the program's key injector.
struct KeyInjection {
  // Whether an XTEST event (keycode, press) is one the injector sent; takes it off the record and gives its
  // tag (0 for keys sent without one, such as the paste's Control+V).
  std::function<std::optional<std::uint32_t>(unsigned keycode, bool press)> take_ours;
};

class X11Keyboard final : public Keyboard {
 public:
  // `display` empty: $DISPLAY.
  explicit X11Keyboard(KeyInjection injection, std::string display = {});
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  void run(Handler handler, std::function<void(Result<void>)> started) override;
  [[nodiscard]] bool key_down(std::uint32_t vk) override;
  [[nodiscard]] bool input_desktop_open() override;
  [[nodiscard]] bool send_probe() override;
  [[nodiscard]] int reinject_caps() override;
  void put_back_caps_lock_before_exit(std::chrono::milliseconds bound) override;

  // Ends `run` (tests; the program never stops listening).
  void stop();

 private:
  // What the wake pipe asked for since it was last read.
  struct WakeRequests {
    bool stop = false;
    int give_backs = 0;
    bool exit = false;
  };
  [[nodiscard]] WakeRequests read_wake_pipe();
  [[nodiscard]] void* query_display();  // under query_mutex_
  // Tells every caller of put_back_caps_lock_before_exit so far that its request was carried out (or
  // cannot be any more).
  void answer_exit_requests();

  KeyInjection injection_;
  std::string display_name_;
  int wake_pipe_[2] = {-1, -1};  // to the listener: stop, give back one Caps Lock tap, or the exit's put-back
  std::atomic<bool> listening_{false};
  std::atomic<unsigned long> probe_window_{0};  // the listener's own window while it listens
  std::atomic<bool> caps_held_{false};          // a swallowed Caps Lock press is down (the listener's view)
  std::mutex exit_mutex_;                       // guards exit_asked_ and exit_answered_
  std::condition_variable exit_answered_cv_;
  std::uint64_t exit_asked_ = 0;
  std::uint64_t exit_answered_ = 0;
  std::mutex query_mutex_;  // guards query_dpy_
  void* query_dpy_ = nullptr;
};

}  // namespace zz::platform::linux_backend
