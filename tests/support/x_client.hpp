#pragma once
// A gui test's own connection to the X server, with the window queries the tests share. Include it after
// every other header: Xlib's macros (None, Bool, Status) clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace zz::testing {

class XClient {
 public:
  XClient() : dpy_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* dpy() const { return dpy_; }  // null without a display
  Window root() const { return DefaultRootWindow(dpy_); }

  // A property's bytes as text; empty when the window has none.
  std::string text_property(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, name, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return out;
  }

  // A window anywhere in the tree whose property text (WM_WINDOW_ROLE, WM_CLASS...) starts with `value`.
  Window find(const char* property, const std::string& value, Window start = 0) {
    if (!start) start = root();
    if (start != root() && text_property(start, property).starts_with(value)) return start;
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, start, &r, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find(property, value, children[i]);
    if (children) XFree(children);
    return found;
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    XSync(dpy_, False);
    return w && XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }

 protected:
  Display* dpy_;
};

}  // namespace zz::testing
