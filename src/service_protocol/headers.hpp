#pragma once
// What every request to the service carries or must not carry: the protocol headers' values, a fresh
// request id, and the check that a value may stand in a header.
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace zz::service_protocol {

// Sent on the transcription and usage requests.
inline constexpr const char* kProtocolVersion = "1";
inline constexpr const char* kClientVersion = "1.0.0";
inline constexpr const char* kClientPlatform = "windows-x64";

// A random version-4 UUID, 36 characters, lower-case, hyphenated.
[[nodiscard]] std::string new_request_id();

// Whether every byte of `value` may stand in a header value (tab and visible ASCII with the blank).
[[nodiscard]] bool is_header_safe(std::string_view value);

// The failure of a request whose bearer token cannot stand in a header (checked before sending), worded as
// the HTTP client words its own refusals.
[[nodiscard]] net::HttpError header_value_refused(std::string_view url);

}  // namespace zz::service_protocol
