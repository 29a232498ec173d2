#include "platform/linux/x11_listener_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <cstring>

namespace zz::platform::linux_backend {
namespace {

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

// XInput 2.2 (it keeps raw events flowing while another client grabs the keyboard) and XKB.
Result<void> check_extensions(Display* dpy, ListenerConnection& c) {
  int ev_base = 0;
  int err_base = 0;
  int major = 2;
  int minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &c.xi_opcode, &ev_base, &err_base) ||
      XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return fail("XInput 2.2 is not available");
  int xkb_opcode = 0;
  int xkb_error = 0;
  int xkb_major = XkbMajorVersion;
  int xkb_minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &xkb_opcode, &c.xkb_event, &xkb_error, &xkb_major, &xkb_minor))
    return fail("the XKEYBOARD extension is not available");
  return {};
}

void select_events(Display* dpy) {
  // Lock changes arrive as state notifications, after the raw event of the key that made them.
  XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
}

// The probe's target: a window of our own that is never mapped; an event sent to it reaches this
// connection only.
void create_probe_window(Display* dpy, ListenerConnection& c) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  c.probe_window = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWOverrideRedirect, &attrs);
  c.probe_atom = XInternAtom(dpy, kProbeAtomName, False);
}

}  // namespace

Result<ListenerConnection> open_listener_connection(const std::string& display_name) {
  Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!dpy) return fail("cannot open the X display");
  ListenerConnection c{.dpy = dpy};
  if (auto ok = check_extensions(dpy, c); !ok) {
    XCloseDisplay(dpy);
    return std::unexpected(ok.error());
  }
  select_events(dpy);
  c.xtest_ids = xtest_device_ids(dpy);
  XkbStateRec st{};
  XkbGetState(dpy, XkbUseCoreKbd, &st);
  c.caps_locked = (st.locked_mods & LockMask) != 0;
  create_probe_window(dpy, c);
  XSync(dpy, False);
  return c;
}

void close_listener_connection(ListenerConnection& connection) {
  if (connection.dpy) XCloseDisplay(connection.dpy);
  connection.dpy = nullptr;
}

}  // namespace zz::platform::linux_backend
