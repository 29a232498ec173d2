#pragma once
// Desktop notifications: the program keeps at most one on screen. Each one carries the program's name and
// icon and a plain-text sentence; a new one takes the place of the one shown before instead of piling up, and
// clicking it runs the default action the owner set. A show may have to wait its turn behind the one before
// (whose id it replaces); only the newest waiting show is sent, and only if it is still due then. Linux
// backend: org.freedesktop.Notifications over GDBus (linux/gdbus_notifications.*); tests use
// fake/fake_notifications.hpp.
//
// Threads: every call, every completion and the default action run on the main thread; nothing waits for the
// desktop. Owner: whoever builds the backend (the application at start-up, or a test).
#include <functional>
#include <string>

#include "platform/rgba_image.hpp"
#include "util/result.hpp"

namespace zz::platform {

// Who the notifications come from, as the desktop shows it.
struct NotificationSender {
  std::string app_name;
  RgbaImage icon;  // empty: the desktop's default
};

// The outcome of a show that was no longer due when its turn came.
inline constexpr char kNotificationWithdrawn[] = "withdrawn before it was sent: no longer due";
// The outcome of a waiting show that a newer one took the place of.
inline constexpr char kNotificationReplaced[] = "replaced by a newer notification before it was sent";

class Notifications {
 public:
  // Called with the outcome of one show once the desktop answered (or could not be reached).
  using Done = std::function<void(Result<void>)>;
  // Asked when a show's turn comes, just before it is sent: false withdraws it (done gets
  // kNotificationWithdrawn). Empty: always due.
  using StillDue = std::function<bool()>;

  virtual ~Notifications() = default;
  // Shows `body`, plain text, in place of the previous notification. Returns at once; `done` (which may be
  // empty) gets the outcome later. The error is the desktop's own description.
  virtual void show(const std::string& body, StillDue still_due, Done done) = 0;
  // What a click on the notification does (its default action).
  virtual void set_default_action(std::function<void()> action) = 0;
};

}  // namespace zz::platform
