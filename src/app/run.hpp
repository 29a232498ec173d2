#pragma once
// The program's start-up: logging, the managed records, the shell's components, the application context
// (built on a thread with an 8 MiB stack), the windows, and then the main loop until Quit.
#include <optional>

#include "context/app_context.hpp"

namespace zz::app {

// Never returns normally: the process ends with the loop's exit code (0 after Quit), or 101 when the start
// fails. The log is flushed first; no destructor of the program's own runs, so threads still alive (the
// hotkey listener, a recording in flight) cannot hold up or abort the exit.
int run(int argc, char** argv);

// The body of the context thread.
[[nodiscard]] context::AppContext context_creation_thread(context::WebAssetTable table);

// Runs context_creation_thread on a new thread with an 8 MiB stack and waits for it; none when the build
// ended abnormally. Exits the process when the thread cannot be started.
[[nodiscard]] std::optional<context::AppContext> build_context_on_thread(context::WebAssetTable table);

}  // namespace zz::app
