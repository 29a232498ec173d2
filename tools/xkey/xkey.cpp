#include "xkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <cstring>
#include <thread>

namespace zz::tools {
namespace {
Display* d(void* p) { return static_cast<Display*>(p); }
}  // namespace

void init_x_threads() { XInitThreads(); }

std::unique_ptr<XKeys> XKeys::open(const std::string& device, const std::string& display) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return nullptr;
  int n = 0;
  XDeviceInfo* list = XListInputDevices(dpy, &n);
  XID id = 0;
  bool found = false;
  for (int i = 0; i < n && !found; ++i) {
    if (list[i].name && device == list[i].name) {
      id = list[i].id;
      found = true;
    }
  }
  if (list) XFreeDeviceList(list);
  XDevice* dev = found ? XOpenDevice(dpy, id) : nullptr;
  if (!dev) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  std::unique_ptr<XKeys> k(new XKeys());
  k->dpy_ = dpy;
  k->device_ = dev;
  return k;
}

XKeys::~XKeys() {
  if (device_) XCloseDevice(d(dpy_), static_cast<XDevice*>(device_));
  if (dpy_) XCloseDisplay(d(dpy_));
}

bool XKeys::send(const std::string& keysym, bool press) {
  const KeySym ks = XStringToKeysym(keysym.c_str());
  const KeyCode kc = ks == NoSymbol ? 0 : XKeysymToKeycode(d(dpy_), ks);
  if (kc == 0) return false;
  XTestFakeDeviceKeyEvent(d(dpy_), static_cast<XDevice*>(device_), kc, press ? True : False, nullptr, 0,
                          CurrentTime);
  XSync(d(dpy_), False);
  return true;
}

bool XKeys::send_code(int keycode, bool press) {
  if (keycode <= 0 || keycode > 255) return false;
  XTestFakeDeviceKeyEvent(d(dpy_), static_cast<XDevice*>(device_), static_cast<unsigned>(keycode),
                          press ? True : False, nullptr, 0, CurrentTime);
  XSync(d(dpy_), False);
  return true;
}

bool XKeys::press_code(int keycode) { return send_code(keycode, true); }
bool XKeys::release_code(int keycode) { return send_code(keycode, false); }

int XKeys::bind_spare_key(const std::string& keysym) {
  Display* dpy = d(dpy_);
  const KeySym ks = XStringToKeysym(keysym.c_str());
  if (ks == NoSymbol) return 0;
  int min = 0;
  int max = 0;
  XDisplayKeycodes(dpy, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!map) return 0;
  int found = 0;
  for (int kc = max; kc >= min && found == 0; --kc) {
    bool empty = true;
    for (int i = 0; i < per; ++i)
      if (map[(kc - min) * per + i] != NoSymbol) empty = false;
    if (empty) found = kc;
  }
  XFree(map);
  if (found == 0) return 0;
  KeySym syms[1] = {ks};
  XChangeKeyboardMapping(dpy, found, 1, syms, 1);
  XSync(dpy, False);
  return found;
}

void XKeys::unbind(int keycode) {
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(d(dpy_), keycode, 1, &none, 1);
  XSync(d(dpy_), False);
}

bool XKeys::press(const std::string& keysym) { return send(keysym, true); }
bool XKeys::release(const std::string& keysym) { return send(keysym, false); }

bool XKeys::tap(const std::string& keysym, std::chrono::milliseconds hold) {
  if (!press(keysym)) return false;
  std::this_thread::sleep_for(hold);
  return release(keysym);
}

bool XKeys::type_text(const std::string& text) {
  for (char c : text) {
    // Latin-1 keysyms equal their character codes for printable ASCII.
    const auto ks = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode kc = XKeysymToKeycode(d(dpy_), ks);
    if (kc == 0) return false;
    const bool shifted = XkbKeycodeToKeysym(d(dpy_), kc, 0, 0) != ks;
    if (shifted && !press("Shift_L")) return false;
    XTestFakeDeviceKeyEvent(d(dpy_), static_cast<XDevice*>(device_), kc, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(d(dpy_), static_cast<XDevice*>(device_), kc, False, nullptr, 0, CurrentTime);
    XSync(d(dpy_), False);
    if (shifted && !release("Shift_L")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return true;
}

bool XKeys::caps_locked() {
  XkbStateRec st{};
  XkbGetState(d(dpy_), XkbUseCoreKbd, &st);
  return (st.locked_mods & LockMask) != 0;
}

void XKeys::set_caps_locked(bool on) {
  XkbLockModifiers(d(dpy_), XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  XSync(d(dpy_), False);
}

bool XKeys::num_locked() {
  XkbStateRec st{};
  XkbGetState(d(dpy_), XkbUseCoreKbd, &st);
  return (st.locked_mods & XkbKeysymToModifiers(d(dpy_), XK_Num_Lock)) != 0;
}

void XKeys::set_num_locked(bool on) {
  const unsigned mask = XkbKeysymToModifiers(d(dpy_), XK_Num_Lock);
  XkbLockModifiers(d(dpy_), XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(d(dpy_), False);
}

void XKeys::force_screen_saver(bool on) {
  XForceScreenSaver(d(dpy_), on ? ScreenSaverActive : ScreenSaverReset);
  XSync(d(dpy_), False);
}

std::unique_ptr<FocusedWindow> FocusedWindow::open(const std::string& display) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return nullptr;
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 50, 50, 300, 200, 0, 0, 0xffffff);
  XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  XMapRaised(dpy, win);
  XSync(dpy, False);
  bool focused = false;
  for (int i = 0; i < 100 && !focused; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, win, &a) && a.map_state == IsViewable) {
      XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
      XSync(dpy, False);
      Window f = 0;
      int revert = 0;
      XGetInputFocus(dpy, &f, &revert);
      focused = f == win;
    }
    if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::unique_ptr<FocusedWindow> w(new FocusedWindow());
  w->dpy_ = dpy;
  w->window_ = win;
  if (!focused) return nullptr;
  (void)w->take_key_events();
  return w;
}

FocusedWindow::~FocusedWindow() {
  if (!dpy_) return;
  XDestroyWindow(d(dpy_), window_);
  XCloseDisplay(d(dpy_));
}

int FocusedWindow::take_key_events() {
  Display* dpy = d(dpy_);
  XSync(dpy, False);
  int n = 0;
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == KeyPress || ev.type == KeyRelease) ++n;
  }
  return n;
}

bool XKeys::hold_keyboard_grab(std::chrono::milliseconds duration, bool cover) {
  Display* dpy = d(dpy_);
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const unsigned w = cover ? static_cast<unsigned>(DisplayWidth(dpy, screen)) : 200;
  const unsigned h = cover ? static_cast<unsigned>(DisplayHeight(dpy, screen)) : 120;
  const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), cover ? 0 : 100, cover ? 0 : 100, w, h, 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(dpy, win);
  XSync(dpy, False);
  bool grabbed = false;
  for (int i = 0; i < 50 && !grabbed; ++i) {
    grabbed = XGrabKeyboard(dpy, win, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (!grabbed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSync(dpy, False);
  std::this_thread::sleep_for(duration);
  if (grabbed) XUngrabKeyboard(dpy, CurrentTime);
  XDestroyWindow(dpy, win);
  XSync(dpy, False);
  return grabbed;
}

}  // namespace zz::tools
