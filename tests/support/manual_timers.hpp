#pragma once
// A clock that moves only when the test says so, and timers that fire while it moves, in order of due time,
// on the test's own thread: the hook's decisions become exact and repeatable.
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "hotkey/hook_ports.hpp"

namespace zz::testing {

class ManualTimers final : public hotkey::HookTimers {
 public:
  [[nodiscard]] hotkey::Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void after(hotkey::Duration delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.emplace(std::make_pair(now_ + delay, next_++), std::move(fn));
  }
  // Moves the clock to `t`, firing every timer due on the way at its own instant.
  void advance_to(hotkey::Instant t) {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        auto first = queue_.begin();
        if (first == queue_.end() || first->first.first > t) {
          if (t > now_) now_ = t;
          return;
        }
        if (first->first.first > now_) now_ = first->first.first;
        fn = std::move(first->second);
        queue_.erase(first);
      }
      fn();
    }
  }
  void advance(hotkey::Duration d) { advance_to(now() + d); }
  [[nodiscard]] std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;  // guards every member; callbacks run outside it
  hotkey::Instant now_{};
  std::multimap<std::pair<hotkey::Instant, unsigned long long>, std::function<void()>> queue_;
  unsigned long long next_ = 0;
};

}  // namespace zz::testing
