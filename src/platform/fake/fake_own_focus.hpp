#pragma once
// Test double for the focus of our own windows: answers what the test set, at once on the calling thread, or
// never. Owner: the test; any thread.
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/own_focus.hpp"

namespace zz::platform::fake {

class FakeOwnFocus final : public OwnFocus {
 public:
  // nullopt: queries are never answered.
  void set(std::optional<FocusedPasteTarget> answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  [[nodiscard]] int queries() const { return queries_.load(); }

  void query(Reply reply) override {
    ++queries_;
    std::optional<FocusedPasteTarget> answer;
    {
      std::lock_guard lock(mutex_);
      answer = answer_;
    }
    if (answer) reply(*answer);
  }

 private:
  mutable std::mutex mutex_;  // guards answer_
  std::optional<FocusedPasteTarget> answer_ = FocusedPasteTarget::Elsewhere;
  std::atomic<int> queries_{0};
};

}  // namespace zz::platform::fake
