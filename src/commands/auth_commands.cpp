#include "commands/auth_commands.hpp"

#include "auth/otp.hpp"
#include "auth/session_json.hpp"
#include "auth/usage.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "service_protocol/service_types.hpp"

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
    emit_auth_state(events, auth::late_signed_in_payload(user));
  });
  // On the store's thread: the start goes on while the keyring answers.
  sessions.load_in_background([&sessions](const std::expected<void, auth::LoadError>& loaded, bool late) {
    if (late) return;  // the late-load listener has logged it
    if (!loaded) {
      log::warn(kSetupTarget, "session keyring load failed: {}", loaded.error().text);
      if (loaded.error().locked) sessions.unlock_in_background();
      return;
    }
    if (sessions.token())
      log::info(kSetupTarget, "session token loaded from keyring");
    else
      log::info(kSetupTarget, "no persisted session \u2014 user will sign in on first use");
  });
}

runtime::Task<nlohmann::ordered_json> auth_get_session(auth::SessionStore& sessions) {
  // The first read of the stored session is bounded: with a responsive keyring the page never sees a
  // signed-out start that turns into a session a moment later.
  co_await sessions.first_read_settled();
  co_return auth::auth_state_reply(sessions.user());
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
  // Once the service has answered, a session is open there: the keyring must be able to take it first
  // (answering, and unlocked through its dialog if need be), or nobody would hold that session.
  auto ready = co_await ctx.sessions.ready_to_store();
  if (!ready) co_return fail(ready.error());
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
  std::optional<std::string> revoked;  // the token the service has ended
  if (auto token = ctx.sessions.token()) {
    // Once the service has ended the session its token is dead: the stored entry must be deletable
    // before that (a keyring that stays locked fails the sign-out here, with the token still valid).
    auto ready = co_await ctx.sessions.ready_to_clear();
    if (!ready) co_return fail(ready.error());
    auto client = ctx.state.http_client;
    auto service = account_service(ctx);
    std::string sent = *token;
    auto done = co_await auth::sign_out(*client, std::move(service), std::move(sent));
    if (done)
      revoked = std::move(*token);
    else
      log::warn(kTarget, "server sign-out call failed (clearing local cache anyway): {}", done.error());
  }
  auto cleared = co_await ctx.sessions.clear();
  if (!cleared) {
    // A dead token kept in memory would only lose the next dictation to a 401.
    if (!revoked || !ctx.sessions.forget(*revoked)) co_return fail(cleared.error());
    log::warn(kTarget, "signed-out session cleared in memory only; the credential store refused: {}",
              cleared.error());
  }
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
  if (usage) co_return service_protocol::quota_to_ordered_json(*usage);
  if (usage.error().unauthorized) {
    // Only the session that sent this token is signed out; a newer sign-in stays.
    if (ctx.sessions.clear_if_token(*token)) emit_auth_state(ctx.events, auth::signed_out_payload());
  }
  co_return fail(usage.error().text);
}

}  // namespace zz::commands
