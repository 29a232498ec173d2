#pragma once
// Test double: records every emitted event; can be told to fail.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/events.hpp"

namespace zz::platform::fake {

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class FakeEventSink final : public EventSink {
 public:
  Result<void> emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    if (fail_) return fail("emit failed");
    events_.push_back({event, payload});
    return {};
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    fail_ = failing;
  }
  [[nodiscard]] std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  [[nodiscard]] std::vector<EmittedEvent> events_named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<EmittedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards events_ and fail_; emit may come from any thread
  std::vector<EmittedEvent> events_;
  bool fail_ = false;
};

}  // namespace zz::platform::fake
