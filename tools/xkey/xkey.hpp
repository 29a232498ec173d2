#pragma once
// Key events as a person's keyboard makes them, for tests under Xvfb: XTest device events sent through the
// "Xvfb keyboard" device (not the XTEST device), so listeners, XKB locks and grabs see a real keyboard. One
// press or one release per call, never a doubled modifier. Also a screen-locker stand-in that holds the
// keyboard grab, and the Caps Lock state.
//
// Threads: one XKeys per thread (it owns its X connection).
#include <chrono>
#include <memory>
#include <string>

namespace zz::tools {

// Switches on Xlib's locking: call first in a process whose threads each use a connection of their own.
void init_x_threads();

class XKeys {
 public:
  // Connects to $DISPLAY (or `display`) and finds the device; nullptr when either is missing.
  static std::unique_ptr<XKeys> open(const std::string& device = "Xvfb keyboard",
                                     const std::string& display = {});
  ~XKeys();
  XKeys(const XKeys&) = delete;
  XKeys& operator=(const XKeys&) = delete;

  // `keysym` by its X name ("Caps_Lock", "Control_R", "a", "Escape"); false when it has no keycode.
  bool press(const std::string& keysym);
  bool release(const std::string& keysym);
  bool tap(const std::string& keysym, std::chrono::milliseconds hold = std::chrono::milliseconds(30));
  // Types printable ASCII text key by key, with Shift where the keyboard map needs it ("e2e@example.org").
  bool type_text(const std::string& text);
  // One press or release of a raw key code (a key that the map may not name the usual way).
  bool press_code(int keycode);
  bool release_code(int keycode);
  // Gives `keysym` to a spare key code (one without symbols) in the server's keyboard map, as a layout option
  // that puts a symbol on a second key would; the key code, or 0 when none is free. `unbind` clears it.
  int bind_spare_key(const std::string& keysym);
  void unbind(int keycode);
  [[nodiscard]] bool caps_locked();
  void set_caps_locked(bool on);
  // Num Lock's lock, by the modifier the keyboard map gives Num_Lock.
  [[nodiscard]] bool num_locked();
  void set_num_locked(bool on);

  // Turns the screen saver on at once (as an idle desktop would), or resets it.
  void force_screen_saver(bool on);

  // Maps an override-redirect window (over the whole screen when `cover`, else a small menu-sized one), takes
  // the keyboard grab on it, keeps both for `duration`, then lets go. False when the grab was refused.
  bool hold_keyboard_grab(std::chrono::milliseconds duration, bool cover = true);

 private:
  XKeys() = default;
  bool send(const std::string& keysym, bool press);
  bool send_code(int keycode, bool press);
  void* dpy_ = nullptr;
  void* device_ = nullptr;
};

// A window of another application that has the keyboard focus and counts the key events it receives.
class FocusedWindow {
 public:
  // nullptr when no display or the focus could not be given to it.
  static std::unique_ptr<FocusedWindow> open(const std::string& display = {});
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // Key presses and releases received since the last call.
  int take_key_events();

 private:
  FocusedWindow() = default;
  void* dpy_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace zz::tools
