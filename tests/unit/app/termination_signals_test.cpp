// SIGTERM and SIGINT: the watcher calls the handler once for the first signal, a second signal ends the
// process at once, an inherited ignored signal stays ignored, and the lifecycle's handler ends the process
// when the main loop has not ended within its grace. Each case runs in a child process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "app/lifecycle.hpp"
#include "platform/linux/posix_termination_signals.hpp"

namespace {

using namespace std::chrono_literals;
using zz::platform::linux_backend::PosixTerminationSignals;

class TerminationSignals : public ::testing::Test {
 protected:
  // The watcher's thread: the children must not fork with it already running in the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminationSignals, TheFirstSignalReachesTheHandlerWithItsName) {
  for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
    EXPECT_EXIT(
        {
          PosixTerminationSignals signals;
          signals.watch([sig = sig, name = std::string_view(name)](int number, std::string_view got) {
            _exit(number == sig && got == name ? 0 : 1);
          });
          raise(sig);
          std::this_thread::sleep_for(10s);
          _exit(2);
        },
        ::testing::ExitedWithCode(0), "")
        << name;
  }
}

TEST_F(TerminationSignals, ASecondSignalEndsTheProcessAtOnceWith128PlusItsNumber) {
  EXPECT_EXIT(
      {
        static std::atomic<bool> handling{false};
        PosixTerminationSignals signals;
        // A quit that never ends, as a main loop stuck in a nested loop.
        signals.watch([](int, std::string_view) {
          handling = true;
          std::this_thread::sleep_for(60s);
        });
        raise(SIGTERM);
        while (!handling) std::this_thread::sleep_for(1ms);
        raise(SIGINT);
        std::this_thread::sleep_for(10s);
        _exit(1);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

TEST_F(TerminationSignals, AnInheritedIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGINT, SIG_IGN);
        PosixTerminationSignals signals;
        signals.watch([](int number, std::string_view) { _exit(number); });
        raise(SIGINT);
        std::this_thread::sleep_for(300ms);
        raise(SIGTERM);
        std::this_thread::sleep_for(10s);
        _exit(1);
      },
      ::testing::ExitedWithCode(SIGTERM), "");
}

TEST_F(TerminationSignals, TheHandlerQuitsWithTheSignalsCodeAndEndsTheProcessWhenTheLoopDoesNot) {
  // The quit is asked for with 128 + N; the last step belongs to the way out the quit takes.
  EXPECT_EXIT(zz::app::handle_termination_signal(
                  SIGINT, "SIGINT", [](int code) { _exit(code == 130 ? 0 : 1); }, [] { _exit(3); }),
              ::testing::ExitedWithCode(0), "");
  // A quit that does not end the process: the grace ends it with the same code, after the last step.
  EXPECT_EXIT(zz::app::handle_termination_signal(
                  SIGTERM, "SIGTERM", [](int) {}, [] { std::fputs("last step before the end\n", stderr); }),
              ::testing::ExitedWithCode(143), "last step before the end");
}

}  // namespace
