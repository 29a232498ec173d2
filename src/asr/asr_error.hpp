#pragma once
// The failure of one transcription, and how a failed answer becomes one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service_protocol/service_types.hpp"

namespace zz::asr {

struct AsrError {
  // No answer arrived: building, connecting, sending or receiving the head failed (time-outs included).
  struct Network {
    std::string text;
  };
  // The service answered with a status outside 200..299.
  struct Server {
    std::uint16_t status = 0;
    service_protocol::ApiError body;
  };
  // A 2xx answer whose body could not be read or decoded.
  struct BadResponse {
    std::string text;
  };
  struct Cancelled {};
  struct AudioPack {
    std::string text;
  };

  std::variant<Network, Server, BadResponse, Cancelled, AudioPack> value;

  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  [[nodiscard]] const T& as() const {
    return std::get<T>(value);
  }
};

// Network("..."), Server { status: 502, body: ApiError { ... } }, BadResponse("..."), Cancelled,
// AudioPack("...").
[[nodiscard]] std::string debug_text(const AsrError& e);

// The service's error code that stands for a status whose error body could not be read.
[[nodiscard]] std::string_view error_code_for_status(std::uint16_t status);

// The error body the client builds when the service's own cannot be read.
[[nodiscard]] service_protocol::ApiError built_api_error(std::uint16_t status, std::string request_id,
                                                         std::optional<std::uint64_t> retry_after);

// Whether a failed first attempt is tried once more: 502, 504, or the codes "asr_timeout" /
// "asr_upstream_error".
[[nodiscard]] bool is_retryable(const AsrError& e);

}  // namespace zz::asr
