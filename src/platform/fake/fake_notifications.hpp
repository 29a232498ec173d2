#pragma once
// Test double: notifications as a list of the bodies shown; the test clicks the notification through
// click(), can make the desktop refuse, and can hold shows back as a slow desktop does.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications.hpp"

namespace zz::platform::fake {

class FakeNotifications final : public Notifications {
 public:
  std::vector<std::string> shown;  // every body shown, in order
  std::string fail_show;           // non-empty: every show fails with this text
  bool hold = false;               // shows wait until release()

  void show(const std::string& body, StillDue still_due, Done done) override {
    held_.push_back({body, std::move(still_due), std::move(done)});
    if (!hold) release();
  }
  void set_default_action(std::function<void()> action) override { action_ = std::move(action); }

  // The desktop is ready again: every held show whose turn comes now is sent if it is still due.
  void release() {
    auto held = std::move(held_);
    held_.clear();
    for (auto& h : held) {
      Result<void> outcome;
      if (h.still_due && !h.still_due()) {
        outcome = fail(kNotificationWithdrawn);
      } else if (!fail_show.empty()) {
        outcome = fail(fail_show);
      } else {
        shown.push_back(h.body);
      }
      if (h.done) h.done(outcome);
    }
  }

  // The user clicks the notification on screen.
  void click() {
    if (action_) action_();
  }

 private:
  struct Held {
    std::string body;
    StillDue still_due;
    Done done;
  };
  std::vector<Held> held_;
  std::function<void()> action_;
};

}  // namespace zz::platform::fake
