#pragma once
// SIGTERM and SIGINT through handlers of the process: the handler only wakes the watcher thread through a
// pipe (or, for a second signal, ends the process), and the watcher thread calls the program's handler.
//
// Threads: the watcher thread "signal-watch" is started by `watch` and ends with the process; it owns the
// pipe's read end. The handlers' state is process-wide (a signal handler reaches nothing else): set up once
// by `watch`, before any handler is installed.
#include "platform/termination_signals.hpp"

namespace zz::platform::linux_backend {

class PosixTerminationSignals final : public TerminationSignals {
 public:
  // Once per process; a second call does nothing.
  void watch(std::function<void(int number, std::string_view name)> on_signal) override;
};

}  // namespace zz::platform::linux_backend
