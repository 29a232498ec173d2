#pragma once
// Test double: folders under a test's temporary root; can be told to fail.
#include <filesystem>

#include "platform/app_dirs.hpp"

namespace zz::platform::fake {

class FakeAppDirs final : public AppDirs {
 public:
  explicit FakeAppDirs(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::filesystem::path> app_config_dir() const override {
    if (fail_) return fail("no home directory");
    return root_ / "config" / kBundleId;
  }
  std::filesystem::path local_data_base() const override { return root_ / "local"; }
  void set_failing(bool f) { fail_ = f; }

 private:
  std::filesystem::path root_;
  bool fail_ = false;
};

}  // namespace zz::platform::fake
