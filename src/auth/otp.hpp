#pragma once
// The account requests of the e-mail sign-in: ask for a one-time code, exchange it for a session, end the
// session at the service; and the one error text every refusal of theirs becomes. Only the HTTP exchanges
// live here; the command bodies add the stored session, the event and the reply.
//
// Every call runs inside a runtime task and waits without blocking a thread; no lock is held while it waits.
// The session token is taken only from the "set-auth-token" header and is never logged or put in a text.
#include <chrono>
#include <string>
#include <utility>

#include "auth/session_json.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace zz::auth {

inline constexpr const char* kSendOtpPath = "/api/auth/email-otp/send-verification-otp";
inline constexpr const char* kSignInPath = "/api/auth/sign-in/email-otp";
inline constexpr const char* kSignOutPath = "/api/auth/sign-out";

// Where the account requests go and how long each may take.
struct AccountService {
  std::string base_url;                       // scheme://host[:port]
  std::chrono::milliseconds timeout{15'000};  // send-code, sign-in, sign-out: the whole request
};

struct SignIn {
  std::string token;
  UserInfo user;
};

// POST {"email":…,"type":"sign-in"}. Success for any 2xx (the body is not read).
[[nodiscard]] runtime::Task<Result<void>> send_otp(net::HttpClient& client, AccountService service,
                                                   std::string email);
// POST {"email":…,"otp":…}; on 2xx the token from "set-auth-token" and the user from {"user": …}.
[[nodiscard]] runtime::Task<Result<SignIn>> verify_otp(net::HttpClient& client, AccountService service,
                                                       std::string email, std::string code);
// POST with the bearer token and no body. Success for any 2xx (the body is not read).
[[nodiscard]] runtime::Task<Result<void>> sign_out(net::HttpClient& client, AccountService service,
                                                   std::string token);

// The error text of an answer outside 2xx: "{code}: {message}" from a readable {"code","message"} body
// (code defaulting to the status, message to the reason phrase or "error"), else "HTTP {status} ({reason})";
// followed by " (retry-after: {n}s)" when Retry-After holds whole seconds.
[[nodiscard]] std::string otp_error_message(const net::HttpResponse& response);

// The sign-in answer's token: the first "set-auth-token" value when each byte is a tab or 0x20..0x7E.
[[nodiscard]] std::optional<std::string> auth_token_of(const net::HttpResponse& response);

}  // namespace zz::auth
