#pragma once
// The GLib main loop of a test's main thread, driven with time-outs.
#include <glib.h>

#include <chrono>
#include <functional>

namespace zz::gui_test {

// Iterates the default main context until `done` holds or `timeout` passes; returns whether it held. The
// default bound stands for no figure of the program: it only ends a test that waits for something that will
// not come, and it is wide because beside a CPU stress the web process answered the tests after over 10 s.
inline constexpr std::chrono::seconds kGuiWaitBound{30};

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGuiWaitBound) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

}  // namespace zz::gui_test
