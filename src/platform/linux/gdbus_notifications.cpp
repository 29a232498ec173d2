#include "platform/linux/gdbus_notifications.hpp"

#include <memory>
#include <utility>

namespace zz::platform::linux_backend {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kDefaultAction[] = "default";
// Services rarely show the default action's label; "Show Window" is what a click on it does.
constexpr char kDefaultActionLabel[] = "Show Window";

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

bool cancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The hint "image-data" (iiibiiay): the icon's pixels, so the service needs no installed icon theme entry.
GVariant* image_data(const RgbaImage& icon) {
  const auto width = static_cast<gint32>(icon.width);
  const auto height = static_cast<gint32>(icon.height);
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(), 1);
  return g_variant_new("(iiibii@ay)", width, height, width * 4, TRUE, 8, 4, pixels);
}

// A Notify call's user data: the object is reached only when the call was not cancelled.
struct Call {
  GdbusNotifications* self;
  Notifications::Done done;
};

}  // namespace

struct GdbusNotifications::Callbacks {
  static void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<GdbusNotifications*>(data);
    self->connected(bus, bus ? std::string() : take_message(error));
  }

  static void notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    if (!reply) return call->self->answered(call->done, std::nullopt, take_message(error));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    call->self->answered(call->done, id, {});
  }

  static void signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                     GVariant* parameters, gpointer data) {
    static_cast<GdbusNotifications*>(data)->signal(name, parameters);
  }
};

GdbusNotifications::GdbusNotifications(NotificationSender sender)
    : sender_(std::move(sender)), cancellable_(g_cancellable_new()) {}

GdbusNotifications::~GdbusNotifications() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_) {
    if (action_subscription_) g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
    if (closed_subscription_) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    g_object_unref(bus_);
  }
}

void GdbusNotifications::show(const std::string& body, Done done) {
  if (busy_) {
    // Only the newest sentence is worth showing once the call on its way has given us its id.
    if (waiting_ && waiting_->done)
      waiting_->done(fail("replaced by a newer notification before it was sent"));
    waiting_ = Request{body, std::move(done)};
    return;
  }
  if (!bus_) {
    waiting_ = Request{body, std::move(done)};
    return connect();
  }
  send(Request{body, std::move(done)});
}

void GdbusNotifications::connect() {
  busy_ = true;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &Callbacks::bus_ready, this);
}

void GdbusNotifications::connected(GDBusConnection* bus, const std::string& error) {
  busy_ = false;
  if (!bus) {
    // No session bus: this show fails; the next one tries again.
    if (waiting_) {
      Request request = std::move(*waiting_);
      waiting_.reset();
      if (request.done) request.done(fail("session bus unavailable: " + error));
    }
    return;
  }
  bus_ = bus;
  for (auto [member, subscription] : {std::pair{"ActionInvoked", &action_subscription_},
                                      std::pair{"NotificationClosed", &closed_subscription_}}) {
    *subscription =
        g_dbus_connection_signal_subscribe(bus_, kService, kInterface, member, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Callbacks::signal, this, nullptr);
  }
  send_waiting();
}

void GdbusNotifications::send_waiting() {
  if (!waiting_) return;
  Request request = std::move(*waiting_);
  waiting_.reset();
  send(std::move(request));
}

void GdbusNotifications::send(Request request) {
  busy_ = true;
  gchar* escaped = g_markup_escape_text(request.body.c_str(), -1);
  const char* actions[] = {kDefaultAction, kDefaultActionLabel, nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!sender_.icon.rgba.empty())
    g_variant_builder_add(&hints, "{sv}", "image-data", image_data(sender_.icon));
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", sender_.app_name.c_str(), last_id_, "",
                                       sender_.app_name.c_str(), escaped, actions, &hints, -1);
  g_free(escaped);
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &Callbacks::notified,
                         new Call{this, std::move(request.done)});
}

void GdbusNotifications::answered(const Done& done, std::optional<guint32> id, const std::string& error) {
  busy_ = false;
  if (id) last_id_ = *id;
  if (done) done(id ? Result<void>() : fail(error));
  send_waiting();
}

void GdbusNotifications::signal(const char* name, GVariant* parameters) {
  const std::string member = name ? name : "";
  if (member == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (id != 0 && id == last_id_ && std::string(key) == kDefaultAction && action_) action_();
  } else if (member == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Once ours is gone, the next one is a new notification rather than a replacement of a closed one.
    if (id == last_id_) last_id_ = 0;
  }
}

}  // namespace zz::platform::linux_backend
