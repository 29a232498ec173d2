#pragma once
// Test double: registrations as a set; `press` plays a shortcut to the handler.
#include <mutex>
#include <set>
#include <string>

#include "platform/global_shortcuts.hpp"

namespace zz::platform::fake {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  void set_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  Result<void> register_shortcut(const std::string& s) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return fail("shortcut already taken");
    if (!registered_.insert(s).second) return fail("shortcut already registered: " + s);
    return {};
  }
  Result<void> unregister_shortcut(const std::string& s) override {
    std::lock_guard lock(mutex_);
    if (registered_.erase(s) == 0) return fail("shortcut not registered: " + s);
    return {};
  }
  bool is_registered(const std::string& s) const override {
    std::lock_guard lock(mutex_);
    return registered_.contains(s);
  }
  void set_refusing(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  void press(const std::string& s, ShortcutState state = ShortcutState::Pressed) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    if (h) h(s, state);
  }

 private:
  mutable std::mutex mutex_;  // guards every member; the handler runs outside it
  Handler handler_;
  std::set<std::string> registered_;
  bool refuse_ = false;
};

}  // namespace zz::platform::fake
