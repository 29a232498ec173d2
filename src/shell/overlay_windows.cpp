#include "shell/overlay_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

namespace zz::shell {
namespace {

Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

bool wm_supports_active_window() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

// The top-level window (a child of the root) that holds `w`.
::Window top_level_of(Display* dpy, ::Window w) {
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return w;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

std::string not_found(const std::string& label) { return "window not found: " + label; }

}  // namespace

Result<void> ShellOverlayWindows::create(const platform::OverlayWindowSpec& spec) {
  WindowSpec w{.label = spec.label,
               .page = spec.page,
               .title = spec.title,
               .width = spec.width,
               .height = spec.height,
               .visible = false,
               .resizable = spec.resizable,
               .decorated = spec.decorated,
               .skip_taskbar = spec.skip_taskbar,
               .keep_above = spec.always_on_top,
               .focusable = spec.focusable,
               .transparent = spec.transparent,
               .utility = true,
               .related_to = spec.related_to};
  if (auto r = shell_.create_window(w); !r) return r;
  // Placed before the first map, so the window manager maps it where it belongs.
  if (spec.x && spec.y) (void)move(spec.label, *spec.x, *spec.y);
  if (spec.visible) return shell_.show_without_focus(spec.label);
  return {};
}

std::optional<platform::Monitor> ShellOverlayWindows::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // X servers without a monitor flagged primary (Xvfb): the first one is the primary in practice.
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  GdkRectangle geo;
  gdk_monitor_get_geometry(m, &geo);
  const int scale = gdk_monitor_get_scale_factor(m);
  return platform::Monitor{static_cast<double>(geo.x), static_cast<double>(geo.y),
                           static_cast<std::uint32_t>(geo.width * scale),
                           static_cast<std::uint32_t>(geo.height * scale), static_cast<double>(scale)};
}

Result<void> ShellOverlayWindows::move(const std::string& label, double x, double y) {
  return shell_.move(label, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

Result<void> ShellOverlayWindows::show_view(const std::string& label) {
  WebKitWebView* view = shell_.web_view(label);
  if (!view) return fail(not_found(label));
  gtk_widget_show(GTK_WIDGET(view));
  return {};
}

Result<void> ShellOverlayWindows::hide_view(const std::string& label) {
  WebKitWebView* view = shell_.web_view(label);
  if (view) {
    gtk_widget_hide(GTK_WIDGET(view));
    return {};
  }
  // Known but not made (another program destroyed it): nothing is shown, so there is nothing to hide, as
  // with the window itself.
  if (shell_.exists(label)) return {};
  return fail(not_found(label));
}

std::optional<platform::NativeWindow> ShellOverlayWindows::foreground() const {
  Display* dpy = x_display();
  if (!dpy) return std::nullopt;
  const ::Window root = DefaultRootWindow(dpy);
  if (wm_supports_active_window()) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    std::optional<platform::NativeWindow> out;
    if (XGetWindowProperty(dpy, root, active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && format == 32) {
      const ::Window w = *reinterpret_cast<::Window*>(data);
      if (w != 0) out = w;
    }
    if (data) XFree(data);
    return out;
  }
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
  return top_level_of(dpy, focus);
}

Result<void> ShellOverlayWindows::set_foreground(platform::NativeWindow window) {
  Display* dpy = x_display();
  if (!dpy) return fail("no X11 display");
  if (wm_supports_active_window()) {
    // Asked as a pager would: window managers honour that source even under focus-stealing prevention.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  }
  XFlush(dpy);
  return {};
}

std::optional<platform::NativeWindow> ShellOverlayWindows::native_window(const std::string& label) const {
  GtkWidget* w = shell_.gtk_window(label);
  GdkWindow* gdkw = w ? gtk_widget_get_window(w) : nullptr;
  if (!gdkw || !GDK_IS_X11_WINDOW(gdkw)) return std::nullopt;
  return gdk_x11_window_get_xid(gdkw);
}

}  // namespace zz::shell
