#pragma once
// Test double: remembers the state and counts the calls; can refuse.
#include "platform/autostart.hpp"

namespace zz::platform::fake {

class FakeAutostart final : public Autostart {
 public:
  Result<void> enable() override {
    ++enable_calls;
    if (fail_) return fail("autostart refused");
    enabled_ = true;
    return {};
  }
  Result<void> disable() override {
    ++disable_calls;
    if (fail_) return fail("autostart refused");
    enabled_ = false;
    return {};
  }
  Result<bool> is_enabled() const override { return enabled_; }
  void set_failing(bool f) { fail_ = f; }
  int enable_calls = 0;
  int disable_calls = 0;

 private:
  bool enabled_ = false;
  bool fail_ = false;
};

}  // namespace zz::platform::fake
