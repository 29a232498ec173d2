#pragma once
// Test double: overlay windows as records, a settable primary monitor and a foreground window; every
// operation is appended to a journal the test reads ("create floating visible", "move floating 850,36", ...).
#include <fmt/core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/overlay_windows.hpp"

namespace zz::platform::fake {

struct FakeOverlayWindow {
  OverlayWindowSpec spec;
  bool visible = false;
  bool view_visible = true;
  double x = 0, y = 0;
  NativeWindow native = 0;
};

class FakeOverlayWindows final : public OverlayWindows {
 public:
  std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 1.0};
  std::optional<NativeWindow> focus;  // the foreground window
  // Failure texts (empty: the step succeeds).
  std::string fail_create, fail_show, fail_hide, fail_show_view, fail_hide_view, fail_move;
  // When set, a new window takes the focus as it is created (a desktop that activates new windows).
  bool focus_new_windows = false;
  std::vector<std::string> journal;

  bool exists(const std::string& label) const override { return windows_.contains(label); }
  Result<void> create(const OverlayWindowSpec& spec) override {
    journal.push_back(fmt::format("create {} {}", spec.label, spec.visible ? "visible" : "hidden"));
    if (!fail_create.empty()) return fail(fail_create);
    FakeOverlayWindow w{spec, spec.visible, true, spec.x.value_or(-1), spec.y.value_or(-1), next_native_++};
    windows_[spec.label] = w;
    if (focus_new_windows) focus = w.native;
    return {};
  }
  std::optional<Monitor> primary_monitor() const override { return monitor; }
  Result<void> move(const std::string& label, double x, double y) override {
    journal.push_back(fmt::format("move {} {},{}", label, x, y));
    if (!fail_move.empty()) return fail(fail_move);
    return with(label, [&](FakeOverlayWindow& w) { w.x = x, w.y = y; });
  }
  Result<void> show(const std::string& label) override {
    return step("show", label, fail_show, [](FakeOverlayWindow& w) { w.visible = true; });
  }
  Result<void> hide(const std::string& label) override {
    return step("hide", label, fail_hide, [](FakeOverlayWindow& w) { w.visible = false; });
  }
  Result<void> show_view(const std::string& label) override {
    return step("show_view", label, fail_show_view, [](FakeOverlayWindow& w) { w.view_visible = true; });
  }
  Result<void> hide_view(const std::string& label) override {
    return step("hide_view", label, fail_hide_view, [](FakeOverlayWindow& w) { w.view_visible = false; });
  }
  std::optional<NativeWindow> foreground() const override { return focus; }
  Result<void> set_foreground(NativeWindow window) override {
    journal.push_back(fmt::format("set_foreground {}", window));
    focus = window;
    return {};
  }
  std::optional<NativeWindow> native_window(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.native;
  }
  [[nodiscard]] const FakeOverlayWindow* get(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }

 private:
  template <class F>
  Result<void> with(const std::string& label, F f) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + label);
    f(it->second);
    return {};
  }
  template <class F>
  Result<void> step(const char* name, const std::string& label, const std::string& failure, F f) {
    journal.push_back(fmt::format("{} {}", name, label));
    if (!failure.empty()) return fail(failure);
    return with(label, f);
  }
  std::map<std::string, FakeOverlayWindow> windows_;
  NativeWindow next_native_ = 0x1000;
};

}  // namespace zz::platform::fake
