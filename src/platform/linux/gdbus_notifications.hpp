#pragma once
// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications on the
// session bus), with asynchronous GDBus calls only: the main loop never waits for the bus or the service.
//
// The body is escaped for the markup that notification services read in it. The id the service gave the
// last notification is sent as replaces_id, so a new one takes the previous one's place; a show asked for
// while a call is still on its way waits for that call's id, and only the newest such show is sent. A click
// (the service's ActionInvoked "default" for our notification) runs the default action.
//
// Threads: main thread only (the GDBus replies and signals arrive on the thread-default main context of the
// thread that built the object). The object owns its bus reference and signal subscriptions; pending calls
// are cancelled when it is destroyed and then touch nothing of it.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/notifications.hpp"

namespace zz::platform::linux_backend {

class GdbusNotifications final : public Notifications {
 public:
  explicit GdbusNotifications(NotificationSender sender);
  ~GdbusNotifications() override;
  GdbusNotifications(const GdbusNotifications&) = delete;
  GdbusNotifications& operator=(const GdbusNotifications&) = delete;

  void show(const std::string& body, Done done) override;
  void set_default_action(std::function<void()> action) override { action_ = std::move(action); }

  struct Callbacks;  // the GLib callbacks, friends of this class

 private:
  struct Request {
    std::string body;
    Done done;
  };

  void connect();
  void connected(GDBusConnection* bus, const std::string& error);
  void send(Request request);
  void answered(const Done& done, std::optional<guint32> id, const std::string& error);
  void signal(const char* name, GVariant* parameters);
  void send_waiting();

  NotificationSender sender_;
  std::function<void()> action_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  bool busy_ = false;               // connecting to the bus, or a Notify call on its way
  std::optional<Request> waiting_;  // the newest show asked for while busy
  guint32 last_id_ = 0;             // the service's id of our notification on screen; 0: none
};

}  // namespace zz::platform::linux_backend
