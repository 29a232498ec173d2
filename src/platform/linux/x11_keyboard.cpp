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
#include "platform/virtual_keys.hpp"

namespace zz::platform::linux_backend {
namespace {

constexpr std::uint32_t kVkCapital = 0x14;
// The probe's message type.
constexpr const char* kProbeAtomName = "_ZERU_ZAVUZ_HOTKEY_PROBE";
// What the wake pipe carries to the listener.
constexpr char kWakeStop = 'x';
constexpr char kWakeGiveBack = 'c';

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
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

X11Keyboard::~X11Keyboard() {
  {
    std::lock_guard lock(query_mutex_);
    if (query_dpy_) XCloseDisplay(as_display(query_dpy_));
    query_dpy_ = nullptr;
  }
  for (int fd : wake_pipe_)
    if (fd >= 0) close(fd);
}

void X11Keyboard::stop() {
  if (wake_pipe_[1] >= 0) (void)!write(wake_pipe_[1], &kWakeStop, 1);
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
  // The lock as the user should see it. Not the server's state: while this thread lags behind the keyboard,
  // the server's state still holds the toggles of swallowed taps that are not yet put back.
  bool caps_wanted = (st.locked_mods & LockMask) != 0;

  // The probe's target: a window of our own that is never mapped; an event sent to it reaches this
  // connection only.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window probe_window = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, CopyFromParent,
                                            InputOnly, CopyFromParent, CWOverrideRedirect, &attrs);
  const Atom probe_atom = XInternAtom(dpy, kProbeAtomName, False);
  XSync(dpy, False);
  probe_window_.store(probe_window);
  listening_.store(true);
  started({});

  std::set<unsigned> held;        // keycodes of real keys that are down
  std::set<unsigned> swallowing;  // keycodes whose last press was swallowed: their lock changes are put back
  bool caps_swallowed = false;    // the Caps Lock press now down was swallowed

  auto put_lock = [&] {
    XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, caps_wanted ? LockMask : 0);
    XSync(dpy, False);
  };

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
        caps_swallowed = handler(e);
        if (caps_swallowed)
          swallowing.insert(kc);
        else
          swallowing.erase(kc);
        return;
      }
      if (caps_swallowed) {
        // Put the lock back (flipped by a give-back that came meanwhile) before the handler hears of the
        // release, so that a give-back for this tap comes after it.
        put_lock();
        caps_swallowed = false;
      }
    }
    (void)handler(e);
  };

  // A give-back flips the lock itself rather than sending a Caps Lock key: the X server drops the press of
  // a key that is already down, so an injected press would be lost while the user holds Caps Lock again,
  // and every application would see one more Caps Lock key. While a swallowed press is down, the flip is
  // applied at its release; otherwise at once.
  auto give_back = [&] {
    caps_wanted = !caps_wanted;
    if (!caps_swallowed) put_lock();
  };

  auto drain = [&] {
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
        // A change made by a swallowed key is put back at its release; any other (our own lock, another
        // client's, a key we let through) is what the user sees. Ours arrive in the order we made them, so
        // the last one read is the last one made.
        if (xe->any.xkb_type == XkbStateNotify && !swallowing.contains(xe->state.keycode))
          caps_wanted = (xe->state.locked_mods & LockMask) != 0;
      } else if (ev.type == ClientMessage && ev.xclient.window == probe_window &&
                 ev.xclient.message_type == probe_atom) {
        (void)handler(KeyEvent{.vk = vk::kProbe, .down = false, .injected = true, .extra = kProbeTag});
      }
    }
  };

  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(dpy), POLLIN, 0}, pollfd{wake_pipe_[0], POLLIN, 0}};
  for (;;) {
    drain();
    // Sleeps in the connection until the server sends something, a give-back is asked for, or we are told
    // to stop.
    if (poll(fds.data(), fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      std::array<char, 64> buf{};
      bool stop = false;
      int flips = 0;
      ssize_t n = 0;
      while ((n = read(wake_pipe_[0], buf.data(), buf.size())) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[static_cast<std::size_t>(i)] == kWakeStop) stop = true;
          if (buf[static_cast<std::size_t>(i)] == kWakeGiveBack) ++flips;
        }
      }
      if (stop) break;
      // What the server sent meanwhile first: a press that came before decides where the flip goes.
      drain();
      for (int i = 0; i < flips; ++i) give_back();
    }
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
  }
  listening_.store(false);
  probe_window_.store(0);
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
  const unsigned long target = probe_window_.load();
  if (target == 0) return false;
  std::lock_guard lock(query_mutex_);
  Display* q = as_display(query_display());
  if (!q) return false;
  // A client message to the listener's own window: no other client receives it, and unlike a key it is no
  // user input, so the screen saver is left as it is.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = XInternAtom(q, kProbeAtomName, False);
  ev.xclient.format = 32;
  const Status sent = XSendEvent(q, target, False, NoEventMask, &ev);
  XFlush(q);
  return sent != 0;
}

int X11Keyboard::reinject_caps() {
  // The listener flips the lock on its own thread, in order with the key events it has seen.
  if (!listening_.load() || wake_pipe_[1] < 0) return 0;
  return write(wake_pipe_[1], &kWakeGiveBack, 1) == 1 ? 2 : 0;
}

}  // namespace zz::platform::linux_backend
