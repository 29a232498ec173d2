#include "platform/linux/xtest_key_injector.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <optional>
#include <set>

#include "platform/linux/x11_keysyms.hpp"

namespace zz::platform::linux_backend {
namespace {

class XTestSession final : public KeyboardSession {
 public:
  XTestSession(Display* dpy, InjectionRecord& record) : dpy_(dpy), record_(record) {}
  ~XTestSession() override {
    for (auto code : std::set<std::uint16_t>(held_)) (void)release(code, kNoTag);
    for (const auto& [code, keycode] : bound_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(dpy_, keycode, 1, &none, 1);
    }
    XSync(dpy_, False);
    XCloseDisplay(dpy_);
  }
  XTestSession(const XTestSession&) = delete;
  XTestSession& operator=(const XTestSession&) = delete;

  Result<void> ensure_key(std::uint16_t code) override {
    auto kc = keycode_for(code);
    if (!kc) return std::unexpected(kc.error());
    return {};
  }

  Result<void> press(std::uint16_t code, InjectionTag tag) override {
    auto r = send(code, true, tag);
    if (r) held_.insert(code);
    return r;
  }
  Result<void> release(std::uint16_t code, InjectionTag tag) override {
    auto r = send(code, false, tag);
    held_.erase(code);
    return r;
  }

  bool is_down(std::uint16_t code) override {
    const KeySym sym = keysym_of_vk(code);
    if (sym == NoSymbol) return false;
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    // Every key code that gives the symbol counts (a keyboard map may put Control on two keys).
    int min = 0;
    int max = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    for (int kc = min; kc <= max; ++kc) {
      if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
      if (XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 0) == sym) return true;
    }
    return false;
  }

  bool keyboard_grabbed_elsewhere() override {
    // A grab of our own fails exactly when another client holds one; ours is let go at once.
    const int r =
        XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) {
      XUngrabKeyboard(dpy_, CurrentTime);
      XSync(dpy_, False);
      return false;
    }
    return r == AlreadyGrabbed || r == GrabFrozen;
  }

 private:
  // A key code without any symbol, from the top of the range (where keyboards have no keys).
  std::optional<KeyCode> spare_keycode() {
    int min = 0;
    int max = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return std::nullopt;
    std::optional<KeyCode> found;
    for (int kc = max; kc >= min && !found; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (map[(kc - min) * per + i] != NoSymbol) empty = false;
      if (empty) found = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return found;
  }

  Result<KeyCode> keycode_for(std::uint16_t code) {
    if (auto it = bound_.find(code); it != bound_.end()) return it->second;
    const KeySym sym = keysym_of_vk(code);
    if (sym == NoSymbol) return fail(fmt_code("no key symbol is known for the virtual key ", code));
    if (const KeyCode kc = XKeysymToKeycode(dpy_, sym); kc != 0) return kc;
    // No key of the current map gives it: bind it to a spare key code while this session lives.
    auto spare = spare_keycode();
    if (!spare)
      return fail(fmt_code("no key gives the virtual key ", code) + " and no spare key code is free");
    KeySym syms[2] = {sym, sym};
    if (sym >= XK_a && sym <= XK_z) syms[1] = sym - XK_a + XK_A;
    XChangeKeyboardMapping(dpy_, *spare, 2, syms, 1);
    XSync(dpy_, False);
    bound_[code] = *spare;
    return *spare;
  }

  static std::string fmt_code(const char* text, std::uint16_t code) {
    static const char* hex = "0123456789abcdef";
    std::string s = text;
    s += "0x";
    bool lead = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (code >> shift) & 0xF;
      if (lead && d == 0 && shift > 0) continue;
      lead = false;
      s += hex[d];
    }
    return s;
  }

  Result<void> send(std::uint16_t code, bool down, InjectionTag tag) {
    auto kc = keycode_for(code);
    if (!kc) return std::unexpected(kc.error());
    // Noted first: a listener may see the event within a millisecond of the send.
    record_.note({.keycode = *kc, .vk = code, .down = down, .tag = tag, .at = InjectionRecord::Clock::now()});
    if (!XTestFakeKeyEvent(dpy_, *kc, down ? True : False, CurrentTime))
      return fail("the X server refused the key event");
    XSync(dpy_, False);
    return {};
  }

  Display* dpy_;
  InjectionRecord& record_;
  std::set<std::uint16_t> held_;
  std::map<std::uint16_t, KeyCode> bound_;
};

}  // namespace

KeyInjection key_injection_for(KeyInjector& injector) {
  KeyInjection out;
  out.take_ours = [&injector](unsigned keycode, bool press) -> std::optional<std::uint32_t> {
    auto k = injector.record().take_match(keycode, press, InjectionRecord::Clock::now());
    if (!k) return std::nullopt;
    return k->tag;
  };
  return out;
}

Result<std::unique_ptr<KeyboardSession>> XTestKeyInjector::open() {
  Display* dpy = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
  if (!dpy) return fail("cannot open the X display");
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    return fail("the X server has no XTest extension");
  }
  return std::unique_ptr<KeyboardSession>(std::make_unique<XTestSession>(dpy, record_));
}

}  // namespace zz::platform::linux_backend
