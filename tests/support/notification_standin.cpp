// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the session bus
// it is started on, writes every call it gets as one JSON line to a file, and lets a test act as the user.
//
//   zz_notification_standin LOG_FILE [--capabilities LIST] [--unanswered-capabilities]
//
// --capabilities: what GetCapabilities answers, comma-separated (default "actions,body,body-markup");
// --unanswered-capabilities: GetCapabilities is logged and never answered, as by a hung service.
//
// The first line of LOG_FILE is {"event":"ready","unique_name":…} once the name is owned (the unique name
// reaches the stand-in after it has given the name up). Each GetCapabilities adds
// {"event":"get_capabilities"}; each Notify adds
//   {"event":"notify","id":…,"app_name":…,"replaces_id":…,"app_icon":…,"summary":…,"body":…,
//    "actions":[…],"hints":{"image-data":{"width":…,"height":…,"channels":…,"bytes":…},…},"expire_timeout":…}
// with the id it answered: replaces_id when that notification is still open, else a new one.
//
// The test's controls, on the same object (interface ai.razived.zz.NotificationStandIn):
//   Click(u id, s action)  emits ActionInvoked(id, action), as a click on the notification does
//   Close(u id)            emits NotificationClosed(id, 2) and forgets the notification
//   Hold(b hold)           while held, Notify calls are logged but answered only when released
//   Release()              gives the name up (another service may take it) and goes on answering what it
//                          holds, as a server that is being replaced
// e.g. gdbus call --session -d org.freedesktop.Notifications -o /org/freedesktop/Notifications
//        -m ai.razived.zz.NotificationStandIn.Click 1 default
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="ai.razived.zz.NotificationStandIn">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Close"><arg type="u" direction="in"/></method>
    <method name="Hold"><arg type="b" direction="in"/></method>
    <method name="Release"/>
  </interface>
</node>)";

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

struct StandIn {
  std::string log_path;
  GDBusConnection* bus = nullptr;
  guint name_owner = 0;
  guint32 next_id = 1;
  std::set<guint32> open;
  bool hold = false;
  std::vector<std::string> capabilities{"actions", "body", "body-markup"};
  bool answer_capabilities = true;
  std::vector<GDBusMethodInvocation*> unanswered;                // kept, never answered
  std::vector<std::pair<GDBusMethodInvocation*, guint32>> held;  // answered on release

  void write(const nlohmann::json& line) const {
    std::ofstream out(log_path, std::ios::app);
    out << line.dump() << "\n";
  }

  void emit(const char* signal, GVariant* args) const {
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, args, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
};

nlohmann::json hints_json(GVariant* hints) {
  nlohmann::json out = nlohmann::json::object();
  GVariantIter iter;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, hints);
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (std::string(key) == "image-data" && g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
      gint32 width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
      gboolean alpha = FALSE;
      GVariant* pixels = nullptr;
      g_variant_get(value, "(iiibii@ay)", &width, &height, &rowstride, &alpha, &bits, &channels, &pixels);
      out[key] = {{"width", width},
                  {"height", height},
                  {"rowstride", rowstride},
                  {"has_alpha", alpha != 0},
                  {"bits", bits},
                  {"channels", channels},
                  {"bytes", g_variant_get_size(pixels)}};
      g_variant_unref(pixels);
    } else {
      gchar* text = g_variant_print(value, FALSE);
      out[key] = text;
      g_free(text);
    }
    g_variant_unref(value);
  }
  return out;
}

void notify(StandIn& s, GVariant* params, GDBusMethodInvocation* invocation) {
  const char *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions,
                &hints, &timeout);
  const guint32 id = replaces != 0 && s.open.contains(replaces) ? replaces : s.next_id++;
  s.open.insert(id);
  nlohmann::json action_list = nlohmann::json::array();
  gsize n = 0;
  const gchar** strv = g_variant_get_strv(actions, &n);
  for (gsize i = 0; i < n; ++i) action_list.push_back(strv[i]);
  g_free(static_cast<gpointer>(strv));
  s.write({{"event", "notify"},
           {"id", id},
           {"app_name", app_name},
           {"replaces_id", replaces},
           {"app_icon", icon},
           {"summary", summary},
           {"body", body},
           {"actions", action_list},
           {"hints", hints_json(hints)},
           {"expire_timeout", timeout}});
  g_variant_unref(actions);
  g_variant_unref(hints);
  if (s.hold) {
    s.held.emplace_back(invocation, id);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto& s = *static_cast<StandIn*>(data);
  const std::string m = method;
  if (std::string(interface) == kInterface) {
    if (m == "Notify") return notify(s, params, invocation);
    if (m == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      s.write({{"event", "close_notification"}, {"id", id}});
      if (s.open.erase(id)) s.emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (m == "GetCapabilities") {
      s.write({{"event", "get_capabilities"}});
      if (!s.answer_capabilities) {
        s.unanswered.push_back(invocation);
        return;
      }
      std::vector<const char*> caps;
      for (const auto& c : s.capabilities) caps.push_back(c.c_str());
      caps.push_back(nullptr);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
    }
    if (m == "GetServerInformation") {
      return g_dbus_method_invocation_return_value(invocation,
                                                   g_variant_new("(ssss)", "zz-standin", "zz", "1", "1.2"));
    }
  } else if (m == "Click") {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    s.emit("ActionInvoked", g_variant_new("(us)", id, action));
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Close") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    s.open.erase(id);
    s.emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Hold") {
    gboolean hold = FALSE;
    g_variant_get(params, "(b)", &hold);
    s.hold = hold != 0;
    if (!s.hold) {
      for (auto [held, id] : s.held) g_dbus_method_invocation_return_value(held, g_variant_new("(u)", id));
      s.held.clear();
    }
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Release") {
    g_bus_unown_name(s.name_owner);
    s.name_owner = 0;
    s.write({{"event", "released"}});
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOG_FILE [--capabilities LIST] [--unanswered-capabilities]\n", argv[0]);
    return 2;
  }
  StandIn s{.log_path = argv[1]};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--capabilities" && i + 1 < argc) {
      s.capabilities.clear();
      std::stringstream list(argv[++i]);
      for (std::string cap; std::getline(list, cap, ',');) {
        if (!cap.empty()) s.capabilities.push_back(cap);
      }
    } else if (arg == "--unanswered-capabilities") {
      s.answer_capabilities = false;
    } else {
      std::fprintf(stderr, "unknown option: %s\n", argv[i]);
      return 2;
    }
  }
  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
  for (int i = 0; node->interfaces[i]; ++i) {
    if (!g_dbus_connection_register_object(s.bus, kPath, node->interfaces[i], &vtable, &s, nullptr, &error)) {
      std::fprintf(stderr, "register failed: %s\n", error->message);
      return 1;
    }
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Queued: a stand-in that a test just ended may still own the name for a moment.
  s.name_owner = g_bus_own_name_on_connection(
      s.bus, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        static_cast<StandIn*>(data)->write(
            {{"event", "ready"}, {"unique_name", g_dbus_connection_get_unique_name(bus)}});
      },
      [](GDBusConnection* bus, const gchar*, gpointer) {
        if (bus) return;  // queued behind the current owner
        std::fprintf(stderr, "lost the session bus\n");
        std::exit(1);
      },
      &s, nullptr);
  g_main_loop_run(loop);
  return 0;
}
