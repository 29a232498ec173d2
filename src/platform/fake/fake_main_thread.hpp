#pragma once
// Test double: posted closures wait in a queue until the test runs them (or run at once when told to).
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread.hpp"

namespace zz::platform::fake {

class FakeMainThread final : public MainThread {
 public:
  explicit FakeMainThread(bool run_inline = false) : run_inline_(run_inline) {}
  void post(std::function<void()> fn) override {
    if (run_inline_) {
      fn();
      return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }
  // Runs what is queued now (and what those closures post meanwhile); returns how many ran.
  int run_pending() {
    int ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++ran;
    }
  }

 private:
  bool run_inline_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;  // guards queue_
  std::deque<std::function<void()>> queue_;
};

}  // namespace zz::platform::fake
