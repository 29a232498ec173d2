#include "shell/plugin_commands.hpp"

#include <fmt/core.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "shell/save_dialog.hpp"
#include "util/command_fault.hpp"
#include "util/json_convert.hpp"

namespace zz::shell {
namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  return util::missing_argument(command, key);
}

std::string wrong_type(std::string_view command, std::string_view key, const util::JsonValue& v,
                       std::string_view expected) {
  return util::argument_fault(command, key, util::invalid_type(v, expected));
}

std::string bad_event_name(std::string_view command) {
  return util::argument_fault(command, "event",
                              "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

// The member `key` of the arguments (none when they are not an object); of a repeated key the last, as
// the program's own commands read it.
const util::JsonValue* member(const util::JsonValue& args, std::string_view key) {
  return args.find_last(key);
}

Result<std::string> string_arg(std::string_view command, const util::JsonValue& args, std::string_view key) {
  const util::JsonValue* v = member(args, key);
  if (!v || v->is_null()) return fail(missing_key(command, key));
  if (!v->is_string()) return fail(wrong_type(command, key, *v, "a string"));
  return v->as_string();
}

}  // namespace

void PluginCommands::run(const std::string& label, const std::string& module, const std::string& command,
                         const util::JsonValue& args, Reply reply) {
  if (module == "event" && command == "listen") return listen(label, args, reply);
  if (module == "event" && command == "unlisten") return unlisten(label, args, reply);
  if (module == "event" && command == "emit") return emit(args, reply);
  if (module == "app") {
    auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
    if (command == "version" || command == "shell_version") return reply(quoted(config_.version));
    if (command == "name") return reply(quoted(config_.product_name));
    if (command == "identifier") return reply(quoted(config_.identifier));
  }
  if (module == "notification" && command == "notify" && notify_) return notify(label, args, reply);
  if (module == "dialog" && command == "save") {
    const util::JsonValue* options = member(args, "options");
    if (!options || options->is_null()) return reply(fail(missing_key(command, "options")));
    if (!options->is_object())
      return reply(fail(wrong_type(command, "options", *options, "struct SaveDialogOptions")));
    GtkWidget* parent = windows_.gtk_window(label);
    return run_save_dialog(parent ? GTK_WINDOW(parent) : nullptr, *options, std::move(reply));
  }
  reply(fail(fmt::format("Command {} not found", command)));
}

void PluginCommands::listen(const std::string& label, const util::JsonValue& args, const Reply& reply) {
  auto event = string_arg("listen", args, "event");
  if (!event) return reply(fail(event.error()));
  if (!EventHub::valid_event_name(*event)) return reply(fail(bad_event_name("listen")));
  const util::JsonValue* h = member(args, "handler");
  if (!h || h->is_null()) return reply(fail(missing_key("listen", "handler")));
  auto handler = h->to_i64();
  if (!handler) return reply(fail(wrong_type("listen", "handler", *h, "an integer")));
  reply(std::to_string(events_.listen(label, *event, *handler)));
}

void PluginCommands::unlisten(const std::string& label, const util::JsonValue& args, const Reply& reply) {
  auto event = string_arg("unlisten", args, "event");
  if (!event) return reply(fail(event.error()));
  const util::JsonValue* idv = member(args, "eventId");
  if (!idv || idv->is_null()) return reply(fail(missing_key("unlisten", "eventId")));
  auto id = idv->to_u32();
  if (!id) return reply(fail(wrong_type("unlisten", "eventId", *idv, "u32")));
  events_.unlisten(label, *event, *id);
  reply(std::string("null"));
}

void PluginCommands::emit(const util::JsonValue& args, const Reply& reply) {
  auto event = string_arg("emit", args, "event");
  if (!event) return reply(fail(event.error()));
  if (!EventHub::valid_event_name(*event)) return reply(fail(bad_event_name("emit")));
  nlohmann::json payload = nullptr;
  if (const util::JsonValue* p = member(args, "payload")) payload = util::to_nlohmann(*p);
  (void)events_.emit(*event, payload);
  reply(std::string("null"));
}

void PluginCommands::notify(const std::string& label, const util::JsonValue& args, const Reply& reply) {
  auto body = string_arg("notify", args, "body");
  if (!body) return reply(fail(body.error()));
  notify_(label, *body);
  reply(std::string("null"));
}

}  // namespace zz::shell
