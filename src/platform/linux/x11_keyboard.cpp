#include "platform/linux/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/linux/x11_keysyms.hpp"

namespace zz::platform::linux_backend {
namespace {

constexpr std::uint32_t kVkCapital = 0x14;

Display* as_display(void* p) { return static_cast<Display*>(p); }

std::set<int> xtest_device_ids(Display* dpy) {
  std::set<int> ids;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
  for (int i = 0; i < n; ++i) {
    if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") != nullptr)
      ids.insert(info[i].deviceid);
  }
  if (info) XIFreeDeviceInfo(info);
  return ids;
}

// The top-most viewable child of the root: an override-redirect window over the whole screen (a locker).
bool screen_covered(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  Window r = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return false;
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy));
  const int sh = DisplayHeight(dpy, DefaultScreen(dpy));
  bool covered = false;
  for (unsigned i = n; i-- > 0;) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    covered = a.override_redirect && a.x <= 0 && a.y <= 0 && a.x + a.width >= sw && a.y + a.height >= sh;
    break;
  }
  if (children) XFree(children);
  return covered;
}

bool screen_saver_on(Display* dpy) {
  int ev = 0;
  int err = 0;
  if (!XScreenSaverQueryExtension(dpy, &ev, &err)) return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return false;
  const bool on = XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) && info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

}  // namespace

std::uint32_t vk_of_keysym(unsigned long ks) {
  switch (ks) {
    case NoSymbol:
      return 0;
    case XK_Caps_Lock:
      return 0x14;
    case XK_Shift_L:
      return 0xA0;
    case XK_Shift_R:
      return 0xA1;
    case XK_Control_L:
      return 0xA2;
    case XK_Control_R:
      return 0xA3;
    case XK_Alt_L:
    case XK_Meta_L:
      return 0xA4;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
      return 0xA5;
    case XK_Super_L:
      return 0x5B;
    case XK_Super_R:
      return 0x5C;
    case XK_Escape:
      return 0x1B;
    case XK_BackSpace:
      return 0x08;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return 0x09;
    case XK_Return:
    case XK_KP_Enter:
      return 0x0D;
    case XK_Pause:
      return 0x13;
    case XK_space:
      return 0x20;
    case XK_Prior:
      return 0x21;
    case XK_Next:
      return 0x22;
    case XK_End:
      return 0x23;
    case XK_Home:
      return 0x24;
    case XK_Left:
      return 0x25;
    case XK_Up:
      return 0x26;
    case XK_Right:
      return 0x27;
    case XK_Down:
      return 0x28;
    case XK_Print:
      return 0x2C;
    case XK_Insert:
      return 0x2D;
    case XK_Delete:
      return 0x2E;
    case XK_Menu:
      return 0x5D;
    case XK_Num_Lock:
      return 0x90;
    case XK_Scroll_Lock:
      return 0x91;
    default:
      break;
  }
  if (ks >= XK_a && ks <= XK_z) return 'A' + static_cast<std::uint32_t>(ks - XK_a);
  if (ks >= XK_A && ks <= XK_Z) return 'A' + static_cast<std::uint32_t>(ks - XK_A);
  if (ks >= XK_0 && ks <= XK_9) return '0' + static_cast<std::uint32_t>(ks - XK_0);
  if (ks >= XK_F1 && ks <= XK_F24) return 0x70 + static_cast<std::uint32_t>(ks - XK_F1);
  return kOtherKey;
}

X11Keyboard::X11Keyboard(KeyInjection injection, std::string display)
    : injection_(std::move(injection)), display_name_(std::move(display)) {
  if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

X11Keyboard::~X11Keyboard() {
  {
    std::lock_guard lock(query_mutex_);
    if (query_dpy_) XCloseDisplay(as_display(query_dpy_));
    query_dpy_ = nullptr;
  }
  for (int fd : stop_pipe_)
    if (fd >= 0) close(fd);
}

void X11Keyboard::stop() {
  if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);
}

void* X11Keyboard::query_display() {
  if (!query_dpy_) query_dpy_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  return query_dpy_;
}

void X11Keyboard::run(Handler handler, std::function<void(Result<void>)> started) {
  auto failed = [&](const std::string& why) { started(fail("install keyboard hook failed: " + why)); };
  Display* dpy = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!dpy) return failed("cannot open the X display");
  int xi_opcode = 0;
  int ev_base = 0;
  int err_base = 0;
  int major = 2;
  int minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode, &ev_base, &err_base) ||
      XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    XCloseDisplay(dpy);
    return failed("XInput 2.2 is not available");
  }
  int xkb_opcode = 0;
  int xkb_event = 0;
  int xkb_error = 0;
  int xkb_major = XkbMajorVersion;
  int xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    XCloseDisplay(dpy);
    return failed("the XKEYBOARD extension is not available");
  }
  // Lock changes arrive as state notifications, after the raw event of the key that made them.
  XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);

  const std::set<int> xtest_ids = xtest_device_ids(dpy);
  XkbStateRec st{};
  XkbGetState(dpy, XkbUseCoreKbd, &st);
  bool caps_locked = (st.locked_mods & LockMask) != 0;
  XSync(dpy, False);
  started({});

  std::set<unsigned> held;         // keycodes of real keys that are down
  bool caps_swallowed = false;     // the Caps Lock press now down was swallowed
  bool caps_before_press = false;  // the lock as it was before that press

  auto on_key = [&](unsigned kc, bool press, int source) {
    std::optional<std::uint32_t> ours;
    if (xtest_ids.contains(source) && injection_.take_ours) ours = injection_.take_ours(kc, press);
    if (!ours) {
      if (press && !held.insert(kc).second) return;  // a repeat of a key that is down
      if (!press) held.erase(kc);
    }
    std::uint32_t vk = vk_of_keysym(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(kc), 0, 0));
    if (vk == 0) vk = kOtherKey;
    const KeyEvent e{.vk = vk, .down = press, .injected = ours.has_value(), .extra = ours.value_or(0)};
    if (!ours && vk == kVkCapital) {
      if (press) {
        const bool before = caps_locked;
        caps_swallowed = handler(e);
        caps_before_press = before;
        return;
      }
      if (caps_swallowed) {
        // Put the lock back before anyone (a give-back) toggles it again.
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, caps_before_press ? LockMask : 0);
        XSync(dpy, False);
        caps_swallowed = false;
      }
    }
    (void)handler(e);
  };

  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(dpy), POLLIN, 0}, pollfd{stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xi_opcode &&
          XGetEventData(dpy, &ev.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        const unsigned kc = static_cast<unsigned>(raw->detail);
        const int source = raw->sourceid;
        const bool press = ev.xcookie.evtype == XI_RawKeyPress;
        const bool key = press || ev.xcookie.evtype == XI_RawKeyRelease;
        XFreeEventData(dpy, &ev.xcookie);
        if (key) on_key(kc, press, source);
      } else if (ev.type == xkb_event) {
        const auto* xe = reinterpret_cast<const XkbEvent*>(&ev);
        if (xe->any.xkb_type == XkbStateNotify) caps_locked = (xe->state.locked_mods & LockMask) != 0;
      }
    }
    // Sleeps in the connection until the server sends something (or we are told to stop).
    if (poll(fds.data(), fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
  }
  XCloseDisplay(dpy);
}

bool X11Keyboard::key_down(std::uint32_t vk) {
  const KeySym ks = keysym_of_vk(vk);
  if (ks == NoSymbol) return false;
  std::lock_guard lock(query_mutex_);
  Display* q = as_display(query_display());
  if (!q) return false;
  std::array<char, 32> keys{};
  XQueryKeymap(q, keys.data());
  // Every key code that produces the symbol counts: a keyboard map may give it to a second key (with
  // ctrl:nocaps the Caps Lock key is a Control_L too). The map is read afresh, as the listener names keys
  // by the map of the moment.
  int min = 0;
  int max = 0;
  XDisplayKeycodes(q, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(q, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!map) return false;
  bool down = false;
  for (int kc = min; kc <= max && !down; ++kc) {
    if ((static_cast<unsigned char>(keys[kc / 8]) & (1u << (kc % 8))) == 0) continue;
    down = per > 0 && map[static_cast<std::size_t>(kc - min) * static_cast<std::size_t>(per)] == ks;
  }
  XFree(map);
  return down;
}

bool X11Keyboard::input_desktop_open() {
  std::lock_guard lock(query_mutex_);
  Display* q = as_display(query_display());
  if (!q) return false;
  // Only a screen covered by a locker (or the screen saver) is worth a grab attempt: an open menu holds the
  // keyboard too, and each successful attempt moves the focus away and back.
  if (!screen_saver_on(q) && !screen_covered(q)) return true;
  const int r = XGrabKeyboard(q, DefaultRootWindow(q), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r != GrabSuccess) return false;
  XUngrabKeyboard(q, CurrentTime);
  XSync(q, False);
  return true;
}

bool X11Keyboard::send_probe() {
  if (!injection_.send) return false;
  const std::array<std::pair<std::uint16_t, bool>, 2> keys{{{kProbeVk, true}, {kProbeVk, false}}};
  return injection_.send(keys, kProbeTag) == 2;
}

int X11Keyboard::reinject_caps() {
  if (!injection_.send) return 0;
  const std::array<std::pair<std::uint16_t, bool>, 2> keys{{{kVkCapital, true}, {kVkCapital, false}}};
  return injection_.send(keys, kReinjectTag);
}

}  // namespace zz::platform::linux_backend
