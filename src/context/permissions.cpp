#include "context/permissions.hpp"

#include <fmt/core.h>

#include "platform/windows.hpp"

namespace zz::context {
namespace {

// One granted module: its commands, and which of them hold two identical grants (the commands of the
// default sets of event, webview, window and autostart, and the dialog's save).
struct ModuleGrants {
  std::string_view module;
  std::vector<std::string_view> single;
  std::vector<std::string_view> doubled;
};

const std::vector<ModuleGrants>& granted_modules() {
  static const std::vector<ModuleGrants> kModules = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"},
       {}},
      {"autostart", {}, {"disable", "enable", "is_enabled"}},
      {"clipboard-manager", {"read_text", "write_text"}, {}},
      {"dialog", {"message", "open"}, {"save"}},
      {"event", {}, {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"register", "unregister"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview", {}, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"close", "create", "hide", "set_always_on_top", "set_focus", "set_title", "show", "unminimize"},
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return kModules;
}

bool matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (p == label) return true;
  }
  return false;
}

}  // namespace

PermissionTable build_permission_table() {
  PermissionTable t;
  const CommandGrant grant{PageOrigin::Local, {}, {platform::kPillWindow, platform::kMainWindow}, {}};
  for (const auto& m : granted_modules()) {
    for (auto c : m.single) t.granted[fmt::format("plugin:{}|{}", m.module, c)] = {grant};
    for (auto c : m.doubled) t.granted[fmt::format("plugin:{}|{}", m.module, c)] = {grant, grant};
  }
  // Failures raised as desktop notifications while the main window is hidden: only the main page, which
  // follows the failures, reports them.
  t.granted["plugin:notification|notify"] = {
      CommandGrant{PageOrigin::Local, {}, {platform::kMainWindow}, {}}};
  return t;
}

std::vector<const CommandGrant*> PermissionTable::find_grants(std::string_view key,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              PageOrigin origin) const {
  std::vector<const CommandGrant*> out;
  if (refused.contains(key)) return out;
  auto it = granted.find(key);
  if (it == granted.end()) return out;
  for (const auto& g : it->second) {
    if (g.origin != origin) continue;
    // Remote pages never get here: both windows only load the embedded front end, and no grant is remote.
    if (origin == PageOrigin::Remote) continue;
    const bool covered = g.webview_patterns.empty() ? matches(g.window_patterns, window_label)
                                                    : (matches(g.webview_patterns, webview_label) ||
                                                       matches(g.window_patterns, window_label));
    if (covered) out.push_back(&g);
  }
  return out;
}

GateDecision check_invoke(const PermissionTable& table, std::string_view name, std::string_view window_label,
                          std::string_view webview_label, PageOrigin origin) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return {GateDecision::Kind::AppCommand, {}, {}, {}};
  std::string_view rest = name.substr(kPrefix.size());
  std::string_view module = rest, command;
  if (auto bar = rest.find('|'); bar != std::string_view::npos) {
    module = rest.substr(0, bar);
    command = rest.substr(bar + 1);
    if (auto bar2 = command.find('|'); bar2 != std::string_view::npos) command = command.substr(0, bar2);
  }
  if (table.find_grants(name, window_label, webview_label, origin).empty()) {
    return {GateDecision::Kind::Refused, {}, {}, fmt::format("Command {} not allowed by ACL", name)};
  }
  return {GateDecision::Kind::ShellCommand, std::string(module), std::string(command), {}};
}

}  // namespace zz::context
