#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/command_args.hpp"
#include "commands/audio_commands.hpp"
#include "commands/auth_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/settings_commands.hpp"
#include "settings/settings_json.hpp"
#include "storage/srt.hpp"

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

// Bodies answer with values; an exception escaping one is a fault, still answered so the page never waits.
std::string failed_text(std::string_view name, const std::exception& e) {
  return fmt::format("command {} failed: {}", name, e.what());
}
template <class F>
Answer guarded_answer(std::string_view name, F&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return fail(failed_text(name, e));
  }
}

// Answer of a command whose body is not part of this build yet.
Answer not_available(const CommandArgs& a) {
  return fail(fmt::format("command {} is not available yet", a.command()));
}

// ---- the table -----------------------------------------------------------------------------------------

// A synchronous entry decodes its arguments in the listed order and runs its body on the calling thread; an
// asynchronous one does the same inside its task. `sync` is set for the former, `async` for the latter.
using SyncEntry = Answer (*)(CommandContext&, const CommandArgs&);
using AsyncEntry = runtime::Task<Answer> (*)(CommandContext&, const CommandArgs&);

struct Command {
  std::string_view name;
  SyncEntry sync = nullptr;
  AsyncEntry async = nullptr;
};

// Table rows: sync("name", [](CommandContext& c, const CommandArgs& a) -> Answer { ... })
//             async("name", [](CommandContext& c, const CommandArgs& a) -> runtime::Task<Answer> { ... })
constexpr Command sync(std::string_view name, SyncEntry entry) { return Command{name, entry, nullptr}; }
constexpr Command async(std::string_view name, AsyncEntry entry) { return Command{name, nullptr, entry}; }

const std::array<Command, 25>& table() {
  static const std::array<Command, 25> commands{{
      // settings
      sync("get_settings",
           [](CommandContext& c, const CommandArgs&) -> Answer {
             return json_answer(commands::get_settings(c.state()));
           }),
      sync("save_settings",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto next = a.required("settings", settings::read_settings);
             if (!next) return fail(next.error());
             return json_answer(commands::save_settings(c.state(), c.hotkey, c.autostart, c.dirs, *next));
           }),
      sync("complete_onboarding",
           [](CommandContext& c, const CommandArgs&) -> Answer {
             return json_answer(commands::complete_onboarding(c.state(), c.dirs));
           }),
      // system
      sync("check_permissions",
           [](CommandContext&, const CommandArgs&) -> Answer { return compact(check_permissions()); }),
      sync("apply_always_on_top",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto on_top = a.required_bool("onTop");
             if (!on_top) return fail(on_top.error());
             return null_answer(apply_always_on_top(c.windows, *on_top));
           }),
      sync("open_system_settings",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto pane = a.required_string("pane");  // required, though every pane opens the microphone page
             if (!pane) return fail(pane.error());
             return null_answer(open_system_settings(c.launcher));
           }),
      sync("open_url",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto url = a.required_string("url");
             if (!url) return fail(url.error());
             return null_answer(open_url(c.launcher, c.url_allow, *url));
           }),
      // Nothing to reset or request on this platform: they accept any arguments and answer null.
      sync("reset_microphone_tcc", [](CommandContext&, const CommandArgs&) -> Answer { return "null"; }),
      sync("reset_accessibility_tcc", [](CommandContext&, const CommandArgs&) -> Answer { return "null"; }),
      sync("request_microphone_permission",
           [](CommandContext&, const CommandArgs&) -> Answer { return "null"; }),
      // audio
      sync("get_audio_devices",
           [](CommandContext& c, const CommandArgs&) -> Answer {
             return json_answer(commands::get_audio_devices(*c.audio));
           }),
      // recording
      async("start_recording",
            [](CommandContext& c, const CommandArgs& a) -> runtime::Task<Answer> {
              if (c.recorder == nullptr) co_return not_available(a);
              auto started = co_await c.recorder->start();
              if (!started) co_return fail(started.error());
              co_return std::string("null");
            }),
      async("stop_recording",
            [](CommandContext& c, const CommandArgs& a) -> runtime::Task<Answer> {
              if (c.recorder == nullptr) co_return not_available(a);
              auto text = co_await c.recorder->stop();
              if (!text) co_return fail(text.error());
              co_return compact(nlohmann::json(*text));
            }),
      async("cancel_recording",
            [](CommandContext& c, const CommandArgs& a) -> runtime::Task<Answer> {
              if (c.recorder == nullptr) co_return not_available(a);
              co_return null_answer(co_await c.recorder->cancel());
            }),
      // account
      // A task, not on the main thread: it waits for the first read of the stored session (bounded).
      async("auth_get_session",
            [](CommandContext& c, const CommandArgs&) -> runtime::Task<Answer> {
              co_return compact(co_await commands::auth_get_session(c.account.sessions));
            }),
      async("auth_send_otp",
            [](CommandContext& c, const CommandArgs& a) -> runtime::Task<Answer> {
              auto email = a.required_string("email");
              if (!email) co_return fail(email.error());
              co_return json_answer(co_await commands::auth_send_otp(c.account, std::move(*email)));
            }),
      async("auth_verify_otp",
            [](CommandContext& c, const CommandArgs& a) -> runtime::Task<Answer> {
              auto email = a.required_string("email");
              if (!email) co_return fail(email.error());
              auto code = a.required_string("code");
              if (!code) co_return fail(code.error());
              co_return json_answer(
                  co_await commands::auth_verify_otp(c.account, std::move(*email), std::move(*code)));
            }),
      async("auth_logout",
            [](CommandContext& c, const CommandArgs&) -> runtime::Task<Answer> {
              co_return json_answer(co_await commands::auth_logout(c.account));
            }),
      async("get_quota",
            [](CommandContext& c, const CommandArgs&) -> runtime::Task<Answer> {
              co_return json_answer(co_await commands::get_quota(c.account));
            }),
      // history
      sync("get_history",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto page = a.required_u32("page");
             if (!page) return fail(page.error());
             auto search = a.optional_string("search");
             if (!search) return fail(search.error());
             return json_answer(commands::get_history(c.history.get(), *page, *search));
           }),
      sync("get_history_count",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto search = a.optional_string("search");
             if (!search) return fail(search.error());
             return json_answer(commands::get_history_count(c.history.get(), *search));
           }),
      sync("get_history_all",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto search = a.optional_string("search");
             if (!search) return fail(search.error());
             return json_answer(commands::get_history_all(c.history.get(), *search));
           }),
      sync("delete_history",
           [](CommandContext& c, const CommandArgs& a) -> Answer {
             auto id = a.optional_i64("id");
             if (!id) return fail(id.error());
             return null_answer(commands::delete_history(c.history.get(), *id));
           }),
      sync("export_txt",
           [](CommandContext&, const CommandArgs& a) -> Answer {
             auto text = a.required_string("text");
             if (!text) return fail(text.error());
             auto path = a.required_string("path");
             if (!path) return fail(path.error());
             return null_answer(commands::export_txt(*text, *path));
           }),
      sync("export_srt",
           [](CommandContext&, const CommandArgs& a) -> Answer {
             auto records = a.required("records", storage::read_srt_entries);
             if (!records) return fail(records.error());
             auto path = a.required_string("path");
             if (!path) return fail(path.error());
             return null_answer(commands::export_srt(*records, *path));
           }),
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
  if (command->sync != nullptr) {
    CommandArgs reader(command->name, args);
    reply(guarded_answer(command->name, [&] { return command->sync(ctx, reader); }));
    return true;
  }
  // The task owns the arguments and the reply; the command table and the context outlive it.
  ctx.runtime.spawn(
      [&ctx, command, args = std::move(args), reply = std::move(reply)]() -> runtime::Task<void> {
        CommandArgs reader(command->name, args);
        std::optional<Answer> answer;
        try {
          answer = co_await command->async(ctx, reader);
        } catch (const std::exception& e) {
          answer = fail(failed_text(command->name, e));
        }
        reply(std::move(*answer));
      });
  return true;
}

bool is_async(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->async != nullptr;
}

}  // namespace zz::app
