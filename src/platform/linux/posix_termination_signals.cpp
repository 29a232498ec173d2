#include "platform/linux/posix_termination_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "util/thread_name.hpp"

namespace zz::platform::linux_backend {
namespace {

constexpr int kExitBySignal = 128;

// Reached from the signal handler, so process-wide: written once by `watch` before the handlers exist.
int g_wake_write = -1;
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Async-signal-safe: an atomic count, write(2) and _exit(2) only.
void on_termination_signal(int number) {
  const int saved_errno = errno;
  if (g_received.fetch_add(1) > 0) _exit(kExitBySignal + number);
  const auto byte = static_cast<unsigned char>(number);
  if (write(g_wake_write, &byte, 1) != 1) _exit(kExitBySignal + number);
  errno = saved_errno;
}

std::string_view signal_name(int number) { return number == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

void PosixTerminationSignals::watch(std::function<void(int number, std::string_view name)> on_signal) {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return;
  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC) != 0) return;  // the signals keep their default action
  g_wake_write = wake[1];
  std::thread([read_end = wake[0], on_signal = std::move(on_signal)] {
    util::name_this_thread("signal-watch");
    unsigned char byte = 0;
    ssize_t n = 0;
    do {
      n = read(read_end, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) on_signal(byte, signal_name(byte));
  }).detach();

  for (int number : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0) continue;
    // Ignored by whoever started us (a shell's background job and Control+C): that choice stands.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
  }
}

}  // namespace zz::platform::linux_backend
