#include "auth/usage.hpp"

#include "service_protocol/headers.hpp"

namespace zz::auth {

namespace {
// Only a success's body is read; every other answer is decided by its status.
bool wants_success_body(const net::HttpResponse& head) { return head.status >= 200 && head.status <= 299; }
}  // namespace

runtime::Task<std::expected<service_protocol::Quota, UsageError>> fetch_usage(net::HttpClient& client,
                                                                              UsageService service,
                                                                              std::string token) {
  std::string last_failure;
  // Both attempts together put at most two requests on the wire, the HTTP library's re-sends included.
  net::SendBudget budget = net::send_budget(2);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2 && budget->load() <= 0) break;
    if (attempt == 2) co_await runtime::sleep_for(service.retry_pause);
    net::HttpRequest r;
    r.method = "GET";
    r.url = service.base_url + kUsagePath;
    r.timeout = service.timeout;
    r.budget = budget;
    r.wants_body = wants_success_body;
    if (!service_protocol::is_header_safe(token)) {
      // Refused before sending, like any request that cannot be built.
      last_failure = "network error: " + service_protocol::header_value_refused(r.url).text;
      continue;
    }
    r.headers = {
        {"Authorization", "Bearer " + token},
        {"X-Protocol-Version", service_protocol::kProtocolVersion},
        {"X-Client-Version", service_protocol::kClientVersion},
        {"X-Client-Platform", service_protocol::kClientPlatform},
        {"X-Request-Id", service_protocol::new_request_id()},
    };
    auto sent = co_await client.send(std::move(r));
    if (!sent) {
      last_failure = "network error: " + sent.error().text;
      continue;
    }
    const auto status = sent->status;
    if (status == 401) co_return std::unexpected(UsageError{true, "UNAUTHORIZED"});
    if (status >= 500 && status <= 599) {
      last_failure = "HTTP " + std::to_string(status);
      continue;
    }
    if (status < 200 || status > 299)
      co_return std::unexpected(UsageError{false, "HTTP " + std::to_string(status)});
    if (const auto& bad = sent->body_error)
      co_return std::unexpected(UsageError{false, "decode error: " + bad->text});
    auto usage = service_protocol::deserialize_usage_response(sent->body);
    if (!usage) co_return std::unexpected(UsageError{false, "decode error: " + net::decode_error().text});
    co_return std::move(usage->quota);
  }
  co_return std::unexpected(UsageError{false, last_failure});
}

}  // namespace zz::auth
