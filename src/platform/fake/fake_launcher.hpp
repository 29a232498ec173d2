#pragma once
// Test double: records what would have been opened; can fail.
#include <string>
#include <vector>

#include "platform/launcher.hpp"

namespace zz::platform::fake {

class FakeLauncher final : public Launcher {
 public:
  Result<void> open_url(const std::string& url) override {
    if (fail_) return fail("No such file or directory (os error 2)");
    opened.push_back(url);
    return {};
  }
  Result<void> open_microphone_settings() override {
    if (fail_) return fail("No such file or directory (os error 2)");
    opened.push_back("microphone-settings");
    return {};
  }
  void set_failing(bool f) { fail_ = f; }
  std::vector<std::string> opened;

 private:
  bool fail_ = false;
};

}  // namespace zz::platform::fake
