#pragma once
// The requests to end the program that come as signals: SIGTERM (`kill`, the session's end, a script that
// started the program) and SIGINT (Control+C on the terminal that started it).
//
// Threads: `watch` is called once, on the main thread, at start-up; `on_signal` runs on the watcher's own
// thread ("signal-watch"), which lives for the rest of the process.
#include <functional>
#include <string_view>

namespace zz::platform {

class TerminationSignals {
 public:
  virtual ~TerminationSignals() = default;
  // From now on SIGTERM and SIGINT no longer end the process by themselves: the first of them calls
  // `on_signal` once with its number and name ("SIGTERM"); any later one ends the process at once with exit
  // code 128 + its number (the way out when the first one's handling is stuck). A signal the process
  // inherited as ignored stays ignored (a shell's background job ignores Control+C's SIGINT).
  virtual void watch(std::function<void(int number, std::string_view name)> on_signal) = 0;
};

}  // namespace zz::platform
