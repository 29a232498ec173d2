#pragma once
// Test helper: one ordered, timed list of the operations several fakes performed, so a test can check the
// order of clipboard writes and key events across facilities. Owner: the test; any thread may add.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zz::platform::fake {

struct Op {
  std::string what;
  std::chrono::steady_clock::time_point at;
};

class OpLog {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    ops_.push_back({std::move(what), std::chrono::steady_clock::now()});
  }
  [[nodiscard]] std::vector<Op> ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(ops_.size());
    for (const auto& o : ops_) out.push_back(o.what);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ops_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards ops_
  std::vector<Op> ops_;
};

}  // namespace zz::platform::fake
