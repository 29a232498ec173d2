#pragma once
// The account's usage: GET {base}/api/usage with the bearer token, at most two attempts (the second only
// after a failure without a status or a 5xx, after a pause). Runs inside a runtime task; keeps nothing
// between calls. The caller decides what a 401 does to the session.
#include <chrono>
#include <expected>
#include <string>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "service_protocol/service_types.hpp"

namespace zz::auth {

inline constexpr const char* kUsagePath = "/api/usage";

struct UsageService {
  std::string base_url;
  std::chrono::milliseconds timeout{10'000};   // one attempt, the whole exchange
  std::chrono::milliseconds retry_pause{500};  // before attempt 2
};

struct UsageError {
  bool unauthorized = false;  // the service answered 401: the text is "UNAUTHORIZED"
  std::string text;           // "UNAUTHORIZED", "HTTP {status}", "network error: {e}", "decode error: {e}"
};

[[nodiscard]] runtime::Task<std::expected<service_protocol::Quota, UsageError>> fetch_usage(
    net::HttpClient& client, UsageService service, std::string token);

}  // namespace zz::auth
