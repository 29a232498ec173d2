#pragma once
// How the process ends. The start-up's one fatal path, and the exit after the main loop or a handover to the
// running instance. Called on the main thread.
#include <string_view>

namespace zz::app {

// The exit code of a start that cannot go on.
inline constexpr int kFatalExitCode = 101;

// Ends the process at once after the log is written: no destructors, no joins, so threads still alive (the
// hotkey listener, a recording in flight) cannot abort or hold up the exit.
[[noreturn]] void terminate_process(int code);

// A start-up failure nothing can recover from: "zeru-zavuz: {message}" on the standard error stream, the log
// flushed, exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zz::app
