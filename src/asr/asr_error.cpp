#include "asr/asr_error.hpp"

#include <fmt/format.h>

#include "service_protocol/http_status.hpp"
#include "util/escape.hpp"

namespace zz::asr {

std::string debug_text(const AsrError& e) {
  struct Visitor {
    std::string operator()(const AsrError::Network& n) const {
      return "Network(" + util::debug_quote(n.text) + ")";
    }
    std::string operator()(const AsrError::Server& s) const {
      return fmt::format("Server {{ status: {}, body: {} }}", s.status, debug_text(s.body));
    }
    std::string operator()(const AsrError::BadResponse& b) const {
      return "BadResponse(" + util::debug_quote(b.text) + ")";
    }
    std::string operator()(const AsrError::Cancelled&) const { return "Cancelled"; }
    std::string operator()(const AsrError::AudioPack& a) const {
      return "AudioPack(" + util::debug_quote(a.text) + ")";
    }
  };
  return std::visit(Visitor{}, e.value);
}

std::string_view error_code_for_status(std::uint16_t status) {
  switch (status) {
    case 401:
      return "unauthorized";
    case 402:
      return "payment_required";
    case 403:
      return "forbidden";
    case 413:
      return "payload_too_large";
    case 426:
      return "upgrade_required";
    case 429:
      return "rate_limited";
    case 502:
      return "asr_upstream_error";
    case 504:
      return "asr_timeout";
    default:
      return "internal_error";
  }
}

service_protocol::ApiError built_api_error(std::uint16_t status, std::string request_id,
                                           std::optional<std::uint64_t> retry_after) {
  auto phrase = service_protocol::reason_phrase(status);
  return service_protocol::ApiError{std::move(request_id),
                                    std::string(error_code_for_status(status)),
                                    std::string(phrase ? *phrase : "unknown error"),
                                    retry_after,
                                    nullptr,
                                    std::nullopt};
}

bool is_retryable(const AsrError& e) {
  if (!e.is<AsrError::Server>()) return false;
  const auto& s = e.as<AsrError::Server>();
  return s.status == 502 || s.status == 504 || s.body.error == "asr_timeout" ||
         s.body.error == "asr_upstream_error";
}

}  // namespace zz::asr
