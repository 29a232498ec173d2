#include "platform/linux/x11_key_events.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>

#include "platform/linux/x11_keysyms.hpp"
#include "platform/virtual_keys.hpp"

namespace zz::platform::linux_backend {
namespace {

constexpr std::uint32_t kVkCapital = 0x14;

}  // namespace

KeyEventReader::KeyEventReader(const ListenerConnection& connection, const Keyboard::Handler& handler,
                               const KeyInjection& injection, std::atomic<bool>& caps_held)
    : c_(connection),
      handler_(handler),
      injection_(injection),
      caps_wanted_(connection.caps_locked),
      caps_on_server_(connection.caps_locked),
      caps_held_flag_(caps_held) {
  caps_held_flag_.store(false);
}

void KeyEventReader::put_lock() {
  XkbLockModifiers(c_.dpy, XkbUseCoreKbd, LockMask, caps_wanted_ ? LockMask : 0);
  XSync(c_.dpy, False);
}

void KeyEventReader::on_key(unsigned kc, bool press, int source) {
  std::optional<std::uint32_t> ours;
  if (c_.xtest_ids.contains(source) && injection_.take_ours) ours = injection_.take_ours(kc, press);
  if (!ours) {
    if (press && !held_.insert(kc).second) return;  // a repeat of a key that is down
    if (!press) held_.erase(kc);
  }
  std::uint32_t vk = vk_of_keysym(XkbKeycodeToKeysym(c_.dpy, static_cast<KeyCode>(kc), 0, 0));
  if (vk == 0) vk = kOtherKey;
  const KeyEvent e{.vk = vk, .down = press, .injected = ours.has_value(), .extra = ours.value_or(0)};
  if (!ours && vk == kVkCapital) {
    if (press) {
      if (handler_(e)) {
        swallowing_.insert(kc);
        caps_held_.insert(kc);
      } else {
        swallowing_.erase(kc);
        caps_held_.erase(kc);
      }
      caps_held_flag_.store(!caps_held_.empty());
      return;
    }
    if (caps_held_.erase(kc) > 0) {
      // Put the lock back (flipped by a give-back that came meanwhile) before the handler hears of the
      // release, so that a give-back for this tap comes after it.
      put_lock();
      caps_held_flag_.store(!caps_held_.empty());
    }
  }
  (void)handler_(e);
}

// A give-back flips the lock itself rather than sending a Caps Lock key: the X server drops the press of
// a key that is already down, so an injected press would be lost while the user holds Caps Lock again,
// and every application would see one more Caps Lock key. While a swallowed press is down, the flip is
// applied at its release; otherwise at once.
void KeyEventReader::give_back() {
  caps_wanted_ = !caps_wanted_;
  if (caps_held_.empty()) put_lock();
}

void KeyEventReader::put_back_before_exit() {
  if (!caps_held_.empty()) put_lock();
}

void KeyEventReader::drain() {
  Display* dpy = c_.dpy;
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == c_.xi_opcode &&
        XGetEventData(dpy, &ev.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      const unsigned kc = static_cast<unsigned>(raw->detail);
      const int source = raw->sourceid;
      const bool press = ev.xcookie.evtype == XI_RawKeyPress;
      const bool key = press || ev.xcookie.evtype == XI_RawKeyRelease;
      XFreeEventData(dpy, &ev.xcookie);
      if (key) on_key(kc, press, source);
    } else if (ev.type == c_.xkb_event) {
      const auto* xe = reinterpret_cast<const XkbEvent*>(&ev);
      if (xe->any.xkb_type != XkbStateNotify) continue;
      // A change made by a swallowed key is put back at its release; any other (our own lock, another
      // client's, a key we let through) is what the user sees. Ours arrive in the order we made them, so
      // the last one read is the last one made. But while a swallowed Caps Lock press is down the server's
      // Caps Lock holds that press's change: a change another key or program makes meanwhile (Num Lock)
      // carries it along and says nothing of the lock the user should see, unless a request (keycode 0:
      // ours, or another program's) flips it.
      const bool caps = (xe->state.locked_mods & LockMask) != 0;
      const bool flipped = caps != caps_on_server_;
      caps_on_server_ = caps;
      if (swallowing_.contains(xe->state.keycode)) continue;
      if (caps_held_.empty() || (xe->state.keycode == 0 && flipped)) caps_wanted_ = caps;
    } else if (ev.type == ClientMessage && ev.xclient.window == c_.probe_window &&
               ev.xclient.message_type == c_.probe_atom) {
      (void)handler_(KeyEvent{.vk = vk::kProbe, .down = false, .injected = true, .extra = kProbeTag});
    }
  }
}

}  // namespace zz::platform::linux_backend
