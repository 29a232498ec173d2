#pragma once
// Test double: windows as records of their flags.
#include <map>
#include <string>

#include "platform/windows.hpp"

namespace zz::platform::fake {

struct FakeWindow {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  std::string title;
};

class FakeWindows final : public Windows {
 public:
  void add(const std::string& label, FakeWindow w = {}) { windows_[label] = w; }
  [[nodiscard]] const FakeWindow* get(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  void set_failing(bool failing) { fail_ = failing; }

  bool exists(const std::string& label) const override { return windows_.contains(label); }
  bool is_visible(const std::string& label) const override {
    auto w = get(label);
    return w && w->visible;
  }
  bool is_minimized(const std::string& label) const override {
    auto w = get(label);
    return w && w->minimized;
  }
  // The user minimises the window.
  void minimize(const std::string& label) { windows_[label].minimized = true; }
  Result<void> show(const std::string& l) override {
    return with(l, [](FakeWindow& w) { w.visible = true; });
  }
  Result<void> hide(const std::string& l) override {
    return with(l, [](FakeWindow& w) { w.visible = false; });
  }
  Result<void> unminimize(const std::string& l) override {
    return with(l, [](FakeWindow& w) { w.minimized = false; });
  }
  Result<void> set_focus(const std::string& l) override {
    return with(l, [](FakeWindow& w) { w.focused = true; });
  }
  Result<void> set_always_on_top(const std::string& l, bool on) override {
    return with(l, [on](FakeWindow& w) { w.always_on_top = on; });
  }
  Result<void> set_title(const std::string& l, const std::string& t) override {
    return with(l, [&t](FakeWindow& w) { w.title = t; });
  }

 private:
  template <class F>
  Result<void> with(const std::string& label, F f) {
    if (fail_) return fail("window operation failed");
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + label);
    f(it->second);
    return {};
  }
  std::map<std::string, FakeWindow> windows_;
  bool fail_ = false;
};

}  // namespace zz::platform::fake
