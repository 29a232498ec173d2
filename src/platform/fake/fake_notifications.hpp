#pragma once
// Test double: notifications as a list of the bodies shown; the test clicks the notification through
// click() and can make the desktop refuse.
#include <functional>
#include <string>
#include <vector>

#include "platform/notifications.hpp"

namespace zz::platform::fake {

class FakeNotifications final : public Notifications {
 public:
  std::vector<std::string> shown;  // every body shown, in order
  std::string fail_show;           // non-empty: every show fails with this text

  void show(const std::string& body, Done done) override {
    if (!fail_show.empty()) {
      if (done) done(fail(fail_show));
      return;
    }
    shown.push_back(body);
    if (done) done({});
  }
  void set_default_action(std::function<void()> action) override { action_ = std::move(action); }

  // The user clicks the notification on screen.
  void click() {
    if (action_) action_();
  }

 private:
  std::function<void()> action_;
};

}  // namespace zz::platform::fake
