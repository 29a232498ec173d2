#include "commands/auth_commands.hpp"

#include "asr/service_types.hpp"
#include "auth/otp.hpp"
#include "auth/session_json.hpp"
#include "auth/usage.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::commands {

namespace {

constexpr std::string_view kSetupTarget = log::target::kApp;
constexpr std::string_view kTarget = log::target::kCommands;

auth::AccountService account_service(const AccountContext& ctx) {
  return auth::AccountService{ctx.service_base_url, ctx.account_timeout};
}

void emit_auth_state(platform::EventSink& events, const nlohmann::json& payload) {
  (void)events.emit(platform::event::kAuthState,
                    payload);  // a window that cannot be reached changes nothing here
}

}  // namespace

void load_session_at_setup(AccountContext& ctx) {
  auto& sessions = ctx.sessions;
  sessions.on_late_load([&events = ctx.events](const auth::UserInfo& user) {
    log::info(kSetupTarget, "session token loaded from keyring");
    emit_auth_state(events, auth::signed_in_payload(user));
  });
  if (auto loaded = sessions.load(); !loaded) {
    log::warn(kSetupTarget, "session keyring load failed: {}", loaded.error().text);
    if (loaded.error().locked) sessions.unlock_in_background();
    return;
  }
  if (sessions.token())
    log::info(kSetupTarget, "session token loaded from keyring");
  else
    log::info(kSetupTarget, "no persisted session \u2014 user will sign in on first use");
}

nlohmann::ordered_json auth_get_session(auth::SessionStore& sessions) {
  return auth::auth_state_reply(sessions.user());
}

runtime::Task<Result<nlohmann::ordered_json>> auth_send_otp(AccountContext& ctx, std::string email) {
  // Arguments of a co_await call are named values throughout: g++ 12 mishandles temporaries there.
  auto client = ctx.state.http_client;
  auto service = account_service(ctx);
  auto sent = co_await auth::send_otp(*client, std::move(service), std::move(email));
  if (!sent) co_return fail(sent.error());
  co_return nlohmann::ordered_json(nullptr);
}

runtime::Task<Result<nlohmann::ordered_json>> auth_verify_otp(AccountContext& ctx, std::string email,
                                                              std::string code) {
  auto client = ctx.state.http_client;
  auto service = account_service(ctx);
  auto signed_in = co_await auth::verify_otp(*client, std::move(service), std::move(email), std::move(code));
  if (!signed_in) co_return fail(signed_in.error());
  auth::UserInfo user = signed_in->user;
  auto saved = co_await ctx.sessions.save(std::move(signed_in->token), user);
  if (!saved) co_return fail(saved.error());
  emit_auth_state(ctx.events, auth::signed_in_payload(user));
  co_return auth::user_info_to_ordered_json(user);
}

runtime::Task<Result<nlohmann::ordered_json>> auth_logout(AccountContext& ctx) {
  if (auto token = ctx.sessions.token()) {
    auto client = ctx.state.http_client;
    auto service = account_service(ctx);
    auto done = co_await auth::sign_out(*client, std::move(service), std::move(*token));
    if (!done)
      log::warn(kTarget, "server sign-out call failed (clearing local cache anyway): {}", done.error());
  }
  auto cleared = co_await ctx.sessions.clear();
  if (!cleared) co_return fail(cleared.error());
  emit_auth_state(ctx.events, auth::signed_out_payload());
  co_return nlohmann::ordered_json(nullptr);
}

runtime::Task<Result<nlohmann::ordered_json>> get_quota(AccountContext& ctx) {
  auto token = ctx.sessions.token();
  if (!token) co_return fail("UNAUTHORIZED");
  auto client = ctx.state.http_client;
  auth::UsageService service{ctx.service_base_url, ctx.usage_timeout, ctx.usage_retry_pause};
  std::string sent_token = *token;
  auto usage = co_await auth::fetch_usage(*client, std::move(service), std::move(sent_token));
  if (usage) co_return asr::quota_to_ordered_json(*usage);
  if (usage.error().unauthorized) {
    // Only the session that sent this token is signed out; a newer sign-in stays.
    if (co_await ctx.sessions.clear_if_token(*token)) emit_auth_state(ctx.events, auth::signed_out_payload());
  }
  co_return fail(usage.error().text);
}

}  // namespace zz::commands
