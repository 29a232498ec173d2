#pragma once
// The fixed grants of the shell's own commands ("plugin:<module>|<command>") to the windows "main" and
// "floating". Built once with the application context and only read afterwards (the shell owns it).
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zz::context {

enum class PageOrigin { Local, Remote };

struct CommandGrant {
  PageOrigin origin = PageOrigin::Local;
  std::string remote_pattern;                 // only for PageOrigin::Remote
  std::vector<std::string> window_patterns;   // exact labels (no wildcard is used)
  std::vector<std::string> webview_patterns;  // empty in every grant
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> refused;
  bool gate_app_commands = false;

  // The grants that let a page of `origin` in the window `window_label` (web view `webview_label`) run `key`.
  [[nodiscard]] std::vector<const CommandGrant*> find_grants(std::string_view key,
                                                             std::string_view window_label,
                                                             std::string_view webview_label,
                                                             PageOrigin origin) const;
};

[[nodiscard]] PermissionTable build_permission_table();

// What the gate decides for one invoked name.
struct GateDecision {
  enum class Kind { AppCommand, ShellCommand, Refused } kind;
  std::string module;   // ShellCommand: the text after "plugin:" up to the first "|"
  std::string command;  // ShellCommand: after that "|" up to a further "|" (empty without "|")
  std::string error;    // Refused: "Command {name} not allowed by ACL"
};

[[nodiscard]] GateDecision check_invoke(const PermissionTable& table, std::string_view name,
                                        std::string_view window_label, std::string_view webview_label,
                                        PageOrigin origin);

}  // namespace zz::context
