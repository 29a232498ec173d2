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

#include "platform/linux/x11_key_events.hpp"
#include "platform/linux/x11_keysyms.hpp"
#include "platform/linux/x11_listener_connection.hpp"
#include "platform/virtual_keys.hpp"

namespace zz::platform::linux_backend {
namespace {

// What the wake pipe carries to the listener.
constexpr char kWakeStop = 'x';
constexpr char kWakeGiveBack = 'c';
constexpr char kWakeExit = 'e';

Display* as_display(void* p) { return static_cast<Display*>(p); }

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
  auto connection = open_listener_connection(display_name_);
  if (!connection) return started(fail("install keyboard hook failed: " + connection.error()));
  ListenerConnection& c = *connection;
  probe_window_.store(c.probe_window);
  listening_.store(true);
  started({});

  KeyEventReader reader(c, handler, injection_, caps_held_);
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(c.dpy), POLLIN, 0}, pollfd{wake_pipe_[0], POLLIN, 0}};
  for (;;) {
    reader.drain();
    // Sleeps in the connection until the server sends something, a give-back or the exit's put-back is
    // asked for, or we are told to stop.
    if (poll(fds.data(), fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    // The display is gone (the session ends): nothing more is asked of it.
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    if (fds[1].revents != 0) {
      const WakeRequests woke = read_wake_pipe();
      if (woke.stop) break;
      // What the server sent meanwhile first: a press that came before decides where the flip goes.
      reader.drain();
      for (int i = 0; i < woke.give_backs; ++i) reader.give_back();
      if (woke.exit) {
        reader.put_back_before_exit();
        answer_exit_requests();
      }
    }
  }
  listening_.store(false);
  caps_held_.store(false);
  probe_window_.store(0);
  answer_exit_requests();
  close_listener_connection(c);
}

void X11Keyboard::put_back_caps_lock_before_exit(std::chrono::milliseconds bound) {
  // Nothing to put back: the exit is not held up at all.
  if (!caps_held_.load() || wake_pipe_[1] < 0) return;
  std::unique_lock lock(exit_mutex_);
  // Read under the lock: a listener that ends after this answers the request once it is asked.
  if (!listening_.load()) return;
  const std::uint64_t asked = ++exit_asked_;
  if (write(wake_pipe_[1], &kWakeExit, 1) != 1) return;
  exit_answered_cv_.wait_for(lock, bound, [&] { return exit_answered_ >= asked; });
}

void X11Keyboard::answer_exit_requests() {
  {
    std::lock_guard lock(exit_mutex_);
    exit_answered_ = exit_asked_;
  }
  exit_answered_cv_.notify_all();
}

X11Keyboard::WakeRequests X11Keyboard::read_wake_pipe() {
  WakeRequests woke;
  std::array<char, 64> buf{};
  ssize_t n = 0;
  while ((n = read(wake_pipe_[0], buf.data(), buf.size())) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[static_cast<std::size_t>(i)] == kWakeStop) woke.stop = true;
      if (buf[static_cast<std::size_t>(i)] == kWakeGiveBack) ++woke.give_backs;
      if (buf[static_cast<std::size_t>(i)] == kWakeExit) woke.exit = true;
    }
  }
  return woke;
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
