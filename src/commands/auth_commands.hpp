#pragma once
// The account commands of the front end: the sign-in state, the e-mail one-time-code sign-in, sign-out and
// usage; and the loading of the stored session at set-up.
//
// auth_get_session is synchronous (main thread). The other four run as runtime tasks; several may run at
// once. Each takes the session lock only inside the session store, never while it waits for the service;
// saving and clearing go through the store's own strand, one at a time. "auth:state" is emitted through the
// event sink; a failure to emit is ignored. The token never reaches a log line or an error text.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "auth/session_store.hpp"
#include "platform/events.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace zz::commands {

// What the account commands reach besides AppState. Built by the start-up next to AppState; every member
// outlives every call.
struct AccountContext {
  state::AppState& state;
  auth::SessionStore& sessions;
  platform::EventSink& events;
  std::string service_base_url;                       // the configured (or overridden) service origin
  std::chrono::milliseconds account_timeout{15'000};  // send-code, sign-in, sign-out
  std::chrono::milliseconds usage_timeout{10'000};    // one usage attempt
  std::chrono::milliseconds usage_retry_pause{500};   // before the second usage attempt
};

// Set-up step: starts the first read of the stored session (on the session store's thread; the start does
// not wait for it) and logs its outcome (INFO "session token loaded from keyring" / INFO "no persisted
// session — user will sign in on first use" / WARN "session keyring load failed: {e}"). Main thread, before
// the first command. Never waits on the keyring's unlock dialog: with the session in a locked keyring the
// user counts as signed out, the entry stays, and the keyring is asked to unlock in the background; a
// session loaded later (that unlock, a reload at a hotkey start or when the main window is shown, or a read
// that answered after its bound) is logged with the same INFO line and sent as "auth:state" signed_in with
// "late": true.
void load_session_at_setup(AccountContext& ctx);

// {"state":"signed_out"} or {"state":"signed_in","user":{"id","email","name"}}, once the first read of the
// stored session has ended or its bound passed. Never fails.
[[nodiscard]] runtime::Task<nlohmann::ordered_json> auth_get_session(auth::SessionStore& sessions);

// Reply null. Errors: "network error: {e}" or the service's refusal (otp_error_message).
[[nodiscard]] runtime::Task<Result<nlohmann::ordered_json>> auth_send_otp(AccountContext& ctx,
                                                                          std::string email);

// Makes sure the keyring can take a session (it answers; a locked one is unlocked through its dialog) before
// the code goes to the service, then stores the session (credential store, then memory), emits "auth:state"
// signed_in, replies the user {"id","email","name"}. Errors: those of the keyring's check (nothing is sent),
// those of the request, "sign-in succeeded but set-auth-token header missing", "malformed sign-in response:
// {e}", and those of saving the session.
[[nodiscard]] runtime::Task<Result<nlohmann::ordered_json>> auth_verify_otp(AccountContext& ctx,
                                                                            std::string email,
                                                                            std::string code);

// With a session: makes sure the stored entry can be deleted (the keyring's unlock, as a sign-in waits for
// it), asks the service to end the session (a failure is only logged), then clears it locally, emits
// "auth:state" signed_out and replies null. Errors: a keyring that stays locked (nothing is sent), or the
// text of clearing (the session then stays) unless the service had ended the session: then the memory is
// cleared all the same (WARN).
[[nodiscard]] runtime::Task<Result<nlohmann::ordered_json>> auth_logout(AccountContext& ctx);

// The account's quota in declaration order. Errors: "UNAUTHORIZED", "HTTP {status}", "network error: {e}",
// "decode error: {e}". A 401 clears the session in memory (only while it still holds the token sent), emits
// "auth:state" signed_out, and queues the deletion of the stored entry.
[[nodiscard]] runtime::Task<Result<nlohmann::ordered_json>> get_quota(AccountContext& ctx);

}  // namespace zz::commands
