#include "shell/toolkit.hpp"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

namespace zz::shell {
namespace {
// Written and read on the main thread only.
int g_exit_code = 0;
}  // namespace

bool init_toolkit(int* argc, char*** argv) {
  // The program drives X11 directly (key grabs, window focus): keep GTK on its X11 backend.
  gdk_set_allowed_backends("x11");
  // Xlib is used from more threads than the main one (the hotkey listener, key injection), each on its own
  // connection; Xlib's shared tables still need its locking, switched on before its first call.
  XInitThreads();
  return gtk_init_check(argc, argv);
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
