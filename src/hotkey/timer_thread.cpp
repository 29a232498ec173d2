#include "hotkey/timer_thread.hpp"

#include "util/thread_name.hpp"

namespace zz::hotkey {

TimerThread::TimerThread()
    : thread_([this] {
        util::name_this_thread("hotkey-timers");
        loop();
      }) {}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TimerThread::after(Duration delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace(std::make_pair(HookClock::now() + delay, next_++), std::move(fn));
  }
  wake_.notify_all();
}

void TimerThread::loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    if (first->first.first > HookClock::now()) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    auto fn = std::move(first->second);
    queue_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace zz::hotkey
