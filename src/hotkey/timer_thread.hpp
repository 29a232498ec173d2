#pragma once
// The hook's timers on the steady clock: one thread, "hotkey-timers", runs every callback when it is due,
// in order of due time (hold detection, watchdog polls, Caps Lock give-back). The callbacks are short: they
// read the hook's state, ask the keyboard a question or start a request.
// Owner: the hotkey listener, for the whole run; the thread sleeps on a condition variable while nothing is
// due and is joined by the destructor (tests).
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "hotkey/hook_ports.hpp"

namespace zz::hotkey {

class TimerThread final : public HookTimers {
 public:
  TimerThread();
  ~TimerThread() override;
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  [[nodiscard]] Instant now() const override { return HookClock::now(); }
  void after(Duration delay, std::function<void()> fn) override;

 private:
  void loop();

  std::mutex mutex_;  // guards queue_, next_ and stop_; never held while a callback runs
  std::condition_variable wake_;
  std::multimap<std::pair<Instant, unsigned long long>, std::function<void()>> queue_;
  unsigned long long next_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zz::hotkey
