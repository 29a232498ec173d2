#include "shell/toolkit.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "logging/log.hpp"
#include "logging/targets.hpp"

// Xlib last: its macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>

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
