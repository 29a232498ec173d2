#include "platform/linux/gdbus_notifications.hpp"

#include <cstring>
#include <memory>
#include <utility>

namespace zz::platform::linux_backend {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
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

// The sentence as text of the notification markup: GLib's escape (&, <, > and control characters), with the
// quotes given back. Its &apos; is XML's, not HTML 4's, and the services' markup is "a subset of HTML";
// quotes need no escape outside attributes. The quote entities cannot come from the text itself: its & became
// &amp;.
std::string escape_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out;
  for (const char* p = escaped; *p;) {
    if (std::strncmp(p, "&apos;", 6) == 0) {
      out += '\'';
      p += 6;
    } else if (std::strncmp(p, "&quot;", 6) == 0) {
      out += '"';
      p += 6;
    } else {
      out += *p++;
    }
  }
  g_free(escaped);
  return out;
}

// The hint "image-data" (iiibiiay): the icon's pixels, so the service needs no installed icon theme entry.
GVariant* image_data(const RgbaImage& icon) {
  const auto width = static_cast<gint32>(icon.width);
  const auto height = static_cast<gint32>(icon.height);
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(), 1);
  return g_variant_new("(iiibii@ay)", width, height, width * 4, TRUE, 8, 4, pixels);
}

// A Notify call's user data: the object is reached only when the call was not cancelled; which owner it was
// sent to.
struct Call {
  GdbusNotifications* self;
  Notifications::Done done;
  unsigned owner_epoch;
};

// A GetCapabilities call's user data: which owner it asked.
struct CapabilitiesCall {
  GdbusNotifications* self;
  unsigned owner_epoch;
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
    if (!reply) return call->self->answered(call->done, call->owner_epoch, std::nullopt, take_message(error));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    call->self->answered(call->done, call->owner_epoch, id, {});
  }

  static void capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesCall> call(static_cast<CapabilitiesCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    // No answer (no owner, an error, the bound passed): not known, so the body stays escaped.
    Markup markup = Markup::kUnknown;
    if (reply) {
      const gchar** caps = nullptr;
      g_variant_get(reply, "(^a&s)", &caps);
      markup = Markup::kNotRead;
      for (const gchar** cap = caps; cap && *cap; ++cap) {
        if (std::string(*cap) == "body-markup") markup = Markup::kRead;
      }
      g_free(static_cast<gpointer>(caps));
      g_variant_unref(reply);
    } else {
      g_error_free(error);
    }
    call->self->capabilities_answered(call->owner_epoch, markup);
  }

  static void signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                     GVariant* parameters, gpointer data) {
    static_cast<GdbusNotifications*>(data)->signal(name, parameters);
  }

  static void owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const char* old_owner = nullptr;
    const char* owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, &owner);
    static_cast<GdbusNotifications*>(data)->owner_changed(old_owner, owner);
  }
};

GdbusNotifications::GdbusNotifications(NotificationSender sender, std::chrono::milliseconds bound)
    : sender_(std::move(sender)),
      bound_ms_(static_cast<int>(bound.count())),
      cancellable_(g_cancellable_new()) {
  connect();
}

GdbusNotifications::~GdbusNotifications() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_) {
    for (const guint subscription : {action_subscription_, closed_subscription_, owner_subscription_}) {
      if (subscription) g_dbus_connection_signal_unsubscribe(bus_, subscription);
    }
    g_object_unref(bus_);
  }
}

void GdbusNotifications::show(const std::string& body, StillDue still_due, Done done) {
  // Only the newest sentence is worth showing once the call on its way has ended.
  if (waiting_ && waiting_->done) waiting_->done(fail(kNotificationReplaced));
  waiting_ = Request{body, std::move(still_due), std::move(done)};
  pump();
}

void GdbusNotifications::pump() {
  if (!waiting_ || connecting_ || notify_on_its_way_ || asking_capabilities_) return;
  if (!bus_) return connect();
  Request request = std::move(*waiting_);
  waiting_.reset();
  if (request.still_due && !request.still_due()) {
    if (request.done) request.done(fail(kNotificationWithdrawn));
    return;
  }
  send(std::move(request));
}

void GdbusNotifications::connect() {
  connecting_ = true;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &Callbacks::bus_ready, this);
}

void GdbusNotifications::connected(GDBusConnection* bus, const std::string& error) {
  connecting_ = false;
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
  owner_subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kBus, kBus, "NameOwnerChanged", kBusPath, kService,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &Callbacks::owner_changed, this, nullptr);
  ask_capabilities();
  pump();
}

void GdbusNotifications::ask_capabilities() {
  asking_capabilities_ = true;
  // Not started for this: a service the bus would start is asked once a Notify has started it.
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, bound_ms_, cancellable_,
                         &Callbacks::capabilities, new CapabilitiesCall{this, owner_epoch_});
}

void GdbusNotifications::capabilities_answered(unsigned owner_epoch, Markup markup) {
  if (owner_epoch != owner_epoch_) return;  // the owner has changed since
  asking_capabilities_ = false;
  markup_ = markup;
  pump();
}

void GdbusNotifications::owner_changed(const std::string& old_owner, const std::string& owner) {
  // A name that had no owner: a call sent meanwhile is answered by this one (it started it, or waited for
  // it).
  adopting_epoch_ = old_owner.empty() ? std::optional(owner_epoch_) : std::nullopt;
  ++owner_epoch_;
  asking_capabilities_ = false;
  markup_ = Markup::kUnknown;
  // The old owner's id means nothing to the new one, or names another program's notification there.
  last_id_ = 0;
  if (!owner.empty()) ask_capabilities();
  pump();
}

void GdbusNotifications::send(Request request) {
  notify_on_its_way_ = true;
  const std::string body = markup_ == Markup::kNotRead ? request.body : escape_markup(request.body);
  const char* actions[] = {kDefaultAction, kDefaultActionLabel, nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!sender_.icon.rgba.empty())
    g_variant_builder_add(&hints, "{sv}", "image-data", image_data(sender_.icon));
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", sender_.app_name.c_str(), last_id_, "",
                                       sender_.app_name.c_str(), body.c_str(), actions, &hints, -1);
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, bound_ms_, cancellable_, &Callbacks::notified,
                         new Call{this, std::move(request.done), owner_epoch_});
}

void GdbusNotifications::answered(const Done& done, unsigned owner_epoch, std::optional<guint32> id,
                                  const std::string& error) {
  notify_on_its_way_ = false;
  // An id from an owner that has gone since is not kept: the new owner may have given it to another program.
  const bool current_owner =
      owner_epoch == owner_epoch_ ||
      (adopting_epoch_ && owner_epoch == *adopting_epoch_ && owner_epoch_ == *adopting_epoch_ + 1);
  if (id && current_owner) last_id_ = *id;
  if (done) done(id ? Result<void>() : fail(error));
  pump();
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
