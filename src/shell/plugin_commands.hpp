#pragma once
// The shell's own commands, the ones named "plugin:<module>|<command>" that the permission gate let through:
// event listen, unlisten and emit, the application's name, version and identifier, the save dialog, and the
// desktop notification ("plugin:notification|notify" {"body"}), which goes to the handler the app sets (the
// shell does not decide when a notification is due). A granted command this shell does not serve answers
// "Command {command} not found".
//
// Threads: main thread. Keeps no state of its own: subscriptions belong to the event hub.
#include <functional>
#include <string>

#include "context/app_context.hpp"
#include "shell/event_hub.hpp"
#include "shell/reply.hpp"
#include "shell/window_set.hpp"
#include "util/json_value.hpp"

namespace zz::shell {

// A page's request for a desktop notification with this plain-text body.
using NotificationHandler = std::function<void(const std::string& window_label, const std::string& body)>;

class PluginCommands {
 public:
  // All three must outlive this object.
  PluginCommands(const context::AppConfig& config, EventHub& events, WindowSet& windows)
      : config_(config), events_(events), windows_(windows) {}

  // Answers one call from the page of `label`; `args` is what the page sent as the arguments.
  void run(const std::string& label, const std::string& module, const std::string& command,
           const util::JsonValue& args, Reply reply);

  void set_notification_handler(NotificationHandler handler) { notify_ = std::move(handler); }

 private:
  void listen(const std::string& label, const util::JsonValue& args, const Reply& reply);
  void unlisten(const std::string& label, const util::JsonValue& args, const Reply& reply);
  void emit(const util::JsonValue& args, const Reply& reply);
  void notify(const std::string& label, const util::JsonValue& args, const Reply& reply);

  const context::AppConfig& config_;
  EventHub& events_;
  WindowSet& windows_;
  NotificationHandler notify_;
};

}  // namespace zz::shell
