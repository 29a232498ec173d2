#pragma once
// The toolkit's process-wide parts: initialisation (with the X error handler) and the main loop. Main thread
// only.
namespace zz::shell {

// Opens the display; false when there is none. Also installs the X error handler, and the error trap around
// GDK's clean-up of a window another program destroyed.
[[nodiscard]] bool init_toolkit(int* argc, char*** argv);
// Runs the main loop until quit_main_loop; returns the code given to it.
[[nodiscard]] int run_main_loop();
// Ends the main loop (main thread); run_main_loop then returns `code`.
void quit_main_loop(int code);

}  // namespace zz::shell
