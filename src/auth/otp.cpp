#include "auth/otp.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "auth/session_json.hpp"
#include "service_protocol/headers.hpp"
#include "service_protocol/http_status.hpp"
#include "util/json_record.hpp"
#include "util/json_value.hpp"

namespace zz::auth {

namespace {

struct ApiErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> message;
};

struct SignInBody {
  UserInfo user;
};

// {"code": text|null, "message": text|null} or ["code", "message"] (trailing elements may be left out).
std::optional<ApiErrorBody> read_error_body(std::string_view body) {
  static const auto reader = util::RecordReader<ApiErrorBody>("ApiErrorBody")
                                 .optional("code", &ApiErrorBody::code, util::read_text)
                                 .optional("message", &ApiErrorBody::message, util::read_text);
  auto parsed = util::parse_json(body);
  if (!parsed) return std::nullopt;
  auto read = reader(*parsed);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// {"user": UserInfo} or [user].
std::optional<UserInfo> read_sign_in_body(std::string_view body) {
  static const auto reader =
      util::RecordReader<SignInBody>("SignInBody").required("user", &SignInBody::user, read_user_info);
  auto parsed = util::parse_json(body);
  if (!parsed) return std::nullopt;
  auto read = reader(*parsed);
  if (!read) return std::nullopt;
  return std::move(read->user);
}

net::HttpRequest json_post(const AccountService& service, const char* path,
                           const nlohmann::ordered_json& body) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = service.base_url + path;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  r.timeout = service.timeout;
  return r;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Answers decided at their head: a success is not read, a refusal's body carries the error text.
bool wants_refusal_body(const net::HttpResponse& head) { return !is_success(head.status); }

// A sign-in success is read only when its head holds a usable token.
bool wants_sign_in_body(const net::HttpResponse& head);

std::string network_error(const net::HttpError& e) { return "network error: " + e.text; }

}  // namespace

std::string otp_error_message(const net::HttpResponse& response) {
  const auto phrase = service_protocol::reason_phrase(response.status);
  const std::string reason(phrase ? *phrase : "error");
  std::optional<ApiErrorBody> body;
  if (!response.body_error) body = read_error_body(response.body);
  std::string text;
  if (body) {
    text = fmt::format("{}: {}", body->code ? *body->code : std::to_string(response.status),
                       body->message ? *body->message : reason);
  } else {
    text = fmt::format("HTTP {} ({})", response.status, reason);
  }
  if (auto n = service_protocol::retry_after_of(response)) text += fmt::format(" (retry-after: {}s)", *n);
  return text;
}

std::optional<std::string> auth_token_of(const net::HttpResponse& response) {
  const std::string* value = response.header("set-auth-token");
  if (value == nullptr || !service_protocol::is_header_safe(*value)) return std::nullopt;
  return *value;
}

namespace {
bool wants_sign_in_body(const net::HttpResponse& head) {
  return !is_success(head.status) || auth_token_of(head).has_value();
}

// A code request goes out once: a re-send by the HTTP library could spend or resend a one-time code.
net::HttpRequest account_post(const AccountService& service, const char* path,
                              const nlohmann::ordered_json& body,
                              bool (*wants_body)(const net::HttpResponse&)) {
  net::HttpRequest r = json_post(service, path, body);
  r.budget = net::send_budget(1);
  r.wants_body = wants_body;
  return r;
}
}  // namespace

runtime::Task<Result<void>> send_otp(net::HttpClient& client, AccountService service, std::string email) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["type"] = "sign-in";
  // Arguments of a co_await call are named values throughout: g++ 12 mishandles temporaries there.
  net::HttpRequest request = account_post(service, kSendOtpPath, body, wants_refusal_body);
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return fail(network_error(sent.error()));
  if (!is_success(sent->status)) co_return fail(otp_error_message(*sent));
  co_return Result<void>{};
}

runtime::Task<Result<SignIn>> verify_otp(net::HttpClient& client, AccountService service, std::string email,
                                         std::string code) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["otp"] = std::move(code);
  net::HttpRequest request = account_post(service, kSignInPath, body, wants_sign_in_body);
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return fail(network_error(sent.error()));
  if (!is_success(sent->status)) co_return fail(otp_error_message(*sent));
  auto token = auth_token_of(*sent);
  if (!token) co_return fail("sign-in succeeded but set-auth-token header missing");
  if (const auto& bad = sent->body_error) co_return fail("malformed sign-in response: " + bad->text);
  auto user = read_sign_in_body(sent->body);
  if (!user) co_return fail("malformed sign-in response: " + net::decode_error().text);
  co_return SignIn{std::move(*token), std::move(*user)};
}

runtime::Task<Result<void>> sign_out(net::HttpClient& client, AccountService service, std::string token) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = service.base_url + kSignOutPath;
  r.timeout = service.timeout;
  // A stored token that cannot stand in a header is refused here: nothing is sent.
  if (!service_protocol::is_header_safe(token))
    co_return fail(network_error(service_protocol::header_value_refused(r.url)));
  r.headers = {{"Authorization", "Bearer " + token}};
  r.wants_body = wants_refusal_body;
  auto sent = co_await client.send(std::move(r));
  if (!sent) co_return fail(network_error(sent.error()));
  if (!is_success(sent->status)) co_return fail(otp_error_message(*sent));
  co_return Result<void>{};
}

}  // namespace zz::auth
