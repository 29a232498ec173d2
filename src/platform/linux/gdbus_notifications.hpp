#pragma once
// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications on the
// session bus), with asynchronous GDBus calls only: the main loop never waits for the bus or the service.
//
// The service's capabilities are asked as soon as the bus is reached and again whenever the name's owner
// changes. The body is escaped for markup unless the service said it reads none ("body-markup" missing): a
// sentence never reaches a markup service unescaped, also while its answer is still out.
//
// The id the service gave the last notification is sent as replaces_id, so a new one takes the previous
// one's place. The id belongs to the service that gave it: it is forgotten when the name's owner changes,
// and an id answered by an owner that has gone since is not kept. One call at a time, each with a bound
// (`kCallBound`) rather than D-Bus's 25 s default: a show asked for while the bus is being reached, the
// capabilities are being asked or a Notify is on its way waits, and only the newest such show is sent once
// that call has ended or its bound has passed, if it is still due. A click (the service's ActionInvoked
// "default" for our notification) runs the default action.
//
// Threads: main thread only (the GDBus replies and signals arrive on the thread-default main context of the
// thread that built the object). The object owns its bus reference and signal subscriptions; pending calls
// are cancelled when it is destroyed and then touch nothing of it.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/notifications.hpp"

namespace zz::platform::linux_backend {

// How long one call to the service may take. A service answers in milliseconds; one that is hung must not
// hold the next sentence until the user has long since seen the main window.
inline constexpr std::chrono::milliseconds kCallBound{3000};

class GdbusNotifications final : public Notifications {
 public:
  // Starts reaching the bus and asking the service's capabilities at once, so the first show finds them.
  explicit GdbusNotifications(NotificationSender sender, std::chrono::milliseconds bound = kCallBound);
  ~GdbusNotifications() override;
  GdbusNotifications(const GdbusNotifications&) = delete;
  GdbusNotifications& operator=(const GdbusNotifications&) = delete;

  void show(const std::string& body, StillDue still_due, Done done) override;
  void set_default_action(std::function<void()> action) override { action_ = std::move(action); }

  struct Callbacks;  // the GLib callbacks, friends of this class

 private:
  struct Request {
    std::string body;
    StillDue still_due;
    Done done;
  };
  enum class Markup { kUnknown, kRead, kNotRead };

  void connect();
  void connected(GDBusConnection* bus, const std::string& error);
  void ask_capabilities();
  void capabilities_answered(unsigned owner_epoch, Markup markup);
  void owner_changed(const std::string& old_owner, const std::string& owner);
  void pump();
  void send(Request request);
  void answered(const Done& done, unsigned owner_epoch, std::optional<guint32> id, const std::string& error);
  void signal(const char* name, GVariant* parameters);

  NotificationSender sender_;
  int bound_ms_;
  std::function<void()> action_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint owner_subscription_ = 0;
  bool connecting_ = false;
  bool notify_on_its_way_ = false;
  bool asking_capabilities_ = false;  // for the current owner
  unsigned owner_epoch_ = 0;          // counts owner changes; an answer from an earlier owner is dropped
  std::optional<unsigned> adopting_epoch_;  // the epoch before the name got an owner after having none
  Markup markup_ = Markup::kUnknown;        // of the current owner
  std::optional<Request> waiting_;          // the newest show not yet sent
  guint32 last_id_ = 0;                     // the current owner's id of our notification on screen; 0: none
};

}  // namespace zz::platform::linux_backend
