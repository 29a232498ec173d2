#include "shell/toolkit.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "logging/log.hpp"
#include "logging/targets.hpp"

// Xlib last: its macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zz::shell {
namespace {

constexpr std::string_view kLogTarget = log::target::kShell;

// Written and read on the main thread only.
int g_exit_code = 0;
// GDK's own handler; set once during start-up, before any other thread exists, and only read afterwards
// (the handler is process-wide: errors of the other threads' connections pass through it too).
XErrorHandler g_gdk_error_handler = nullptr;

// A window another client destroys can still be named by requests that GDK or the web engine send before
// its destruction has been seen (its geometry, its monitor). GDK ends the program on such an error when no
// trap expects it; the window is gone either way, so the error is only logged. Every other error goes to
// GDK's handler (its traps and its report).
int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    log::debug(kLogTarget, "X error {} for the vanished window {:#x} ignored", error->error_code,
               error->resourceid);
    return 0;
  }
  return g_gdk_error_handler ? g_gdk_error_handler(display, error) : 0;
}

// Traps pushed for windows destroyed from outside, popped together once the main loop is back. Main thread.
unsigned g_destruction_traps = 0;
unsigned g_destruction_traps_source = 0;

gboolean pop_destruction_traps(gpointer) {
  GdkDisplay* display = gdk_display_get_default();
  for (; g_destruction_traps > 0; --g_destruction_traps) gdk_x11_display_error_trap_pop_ignored(display);
  g_destruction_traps_source = 0;
  return G_SOURCE_REMOVE;
}

// When another client destroys one of our windows, GDK learns it from the server's DestroyNotify and lets go
// of what it held for the window: among others the picture it drew the window with, which the server freed
// along with the window, so GDK's free of it fails. GDK ends the program on that error, whether it passes the
// handler above (which leaves it to GDK) or arrives inside one of GDK's own traps (where that handler is not
// asked). So GDK handles the notice, and GTK takes the widget down, under a trap of GDK's own whose errors
// are ignored whenever they arrive: pushed here, before GDK reads the event, and popped once the main loop is
// back.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_x11_lookup_xdisplay(event->xdestroywindow.display);
  GdkWindow* window =
      display ? gdk_x11_window_lookup_for_display(display, event->xdestroywindow.window) : nullptr;
  // Not ours, or destroyed by GDK itself (which has let go of it already).
  if (!window || gdk_window_is_destroyed(window)) return GDK_FILTER_CONTINUE;
  log::debug(kLogTarget, "window {:#x} destroyed by another program; errors of its clean-up ignored",
             event->xdestroywindow.window);
  gdk_x11_display_error_trap_push(display);
  ++g_destruction_traps;
  if (!g_destruction_traps_source)
    g_destruction_traps_source = g_idle_add_full(G_PRIORITY_HIGH, &pop_destruction_traps, nullptr, nullptr);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool init_toolkit(int* argc, char*** argv) {
  // The program drives X11 directly (key grabs, window focus): keep GTK on its X11 backend.
  gdk_set_allowed_backends("x11");
  // Xlib is used from more threads than the main one (the hotkey listener, key injection), each on its own
  // connection; Xlib's shared tables still need its locking, switched on before its first call.
  XInitThreads();
  if (!gtk_init_check(argc, argv)) return false;
  if (!g_gdk_error_handler) {
    XErrorHandler previous = XSetErrorHandler(&on_x_error);
    if (previous != &on_x_error) g_gdk_error_handler = previous;
    gdk_window_add_filter(nullptr, &on_x_event, nullptr);
  }
  return true;
}

int run_main_loop() {
  gtk_main();
  return g_exit_code;
}

void quit_main_loop(int code) {
  g_exit_code = code;
  gtk_main_quit();
}

}  // namespace zz::shell
