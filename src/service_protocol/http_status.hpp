#pragma once
// What the client reads from an HTTP answer's status and headers on its own: the standard reason phrase of
// a status (never the phrase the server sent) and the delay of a Retry-After header.
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_client.hpp"

namespace zz::service_protocol {

// The registry's phrase for the statuses the client knows; none for every other status (499, 599...).
[[nodiscard]] std::optional<std::string_view> reason_phrase(int status);

// A Retry-After value counts only as a whole number of seconds: an optional "+" then ASCII digits that fit
// in 64 bits, nothing else (no blank, no date, no fraction). Anything else is no delay.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The first "Retry-After" header's delay, when it is a whole number of seconds.
[[nodiscard]] std::optional<std::uint64_t> retry_after_of(const net::HttpResponse& response);

}  // namespace zz::service_protocol
