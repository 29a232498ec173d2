#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/command_args.hpp"

namespace zz::app {

namespace {

// ---- answers -------------------------------------------------------------------------------------------

// Compact JSON; text that is not valid UTF-8 is replaced rather than thrown on.
template <class Json>
std::string compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Answer null_answer(const Result<void>& r) {
  if (!r) return fail(r.error());
  return std::string("null");
}

template <class Json>
Answer json_answer(const Result<Json>& r) {
  if (!r) return fail(r.error());
  return compact(*r);
}

// Answer of a command whose body is not part of this build yet.
Answer not_available(const CommandArgs& a) {
  return fail(fmt::format("command {} is not available yet", a.command()));
}

// ---- the table -----------------------------------------------------------------------------------------

enum class Runs { Sync, Async };

// A synchronous entry decodes its arguments in the listed order and runs its body on the calling thread.
using SyncEntry = Answer (*)(CommandContext&, const CommandArgs&);

struct Command {
  std::string_view name;
  Runs runs;
  SyncEntry sync;
};

const std::array<Command, 25>& table() {
  static const std::array<Command, 25> commands{{
      // settings
      {"get_settings", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"save_settings", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"complete_onboarding", Runs::Sync,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      // system
      {"check_permissions", Runs::Sync,
       [](CommandContext&, const CommandArgs&) -> Answer { return compact(check_permissions()); }},
      {"apply_always_on_top", Runs::Sync,
       [](CommandContext& c, const CommandArgs& a) -> Answer {
         auto on_top = a.required_bool("onTop");
         if (!on_top) return fail(on_top.error());
         return null_answer(apply_always_on_top(c.windows, *on_top));
       }},
      {"open_system_settings", Runs::Sync,
       [](CommandContext& c, const CommandArgs& a) -> Answer {
         auto pane = a.required_string("pane");  // required, though every pane opens the microphone page
         if (!pane) return fail(pane.error());
         return null_answer(open_system_settings(c.launcher));
       }},
      {"open_url", Runs::Sync,
       [](CommandContext& c, const CommandArgs& a) -> Answer {
         auto url = a.required_string("url");
         if (!url) return fail(url.error());
         return null_answer(open_url(c.launcher, c.url_allow, *url));
       }},
      // Nothing to reset or request on this platform: they accept any arguments and answer null.
      {"reset_microphone_tcc", Runs::Sync,
       [](CommandContext&, const CommandArgs&) -> Answer { return "null"; }},
      {"reset_accessibility_tcc", Runs::Sync,
       [](CommandContext&, const CommandArgs&) -> Answer { return "null"; }},
      {"request_microphone_permission", Runs::Sync,
       [](CommandContext&, const CommandArgs&) -> Answer { return "null"; }},
      // audio
      {"get_audio_devices", Runs::Sync,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      // recording
      {"start_recording", Runs::Async,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"stop_recording", Runs::Async, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"cancel_recording", Runs::Async,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      // account
      {"auth_get_session", Runs::Sync,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"auth_send_otp", Runs::Async, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"auth_verify_otp", Runs::Async,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"auth_logout", Runs::Async, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"get_quota", Runs::Async, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      // history
      {"get_history", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"get_history_count", Runs::Sync,
       [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"get_history_all", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"delete_history", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"export_txt", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
      {"export_srt", Runs::Sync, [](CommandContext&, const CommandArgs& a) { return not_available(a); }},
  }};
  return commands;
}

const Command* find_command(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

std::span<const std::string_view> command_names() {
  static const std::array<std::string_view, 25> names = [] {
    std::array<std::string_view, 25> n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = table()[i].name;
    return n;
  }();
  return names;
}

bool invoke_handler(CommandContext& ctx, std::string_view name, util::JsonValue args, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  CommandArgs reader(command->name, args);
  reply(command->sync(ctx, reader));
  return true;
}

}  // namespace zz::app
