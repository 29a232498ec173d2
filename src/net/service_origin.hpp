#pragma once
// Where the service lives. The origin is build configuration; for development and tests the environment
// may replace it with ZERU_ZAVUZ_SERVICE_URL (https, or http to a loopback address only) and add a CA
// certificate for a loopback https stand-in with ZERU_ZAVUZ_CA_FILE. Certificate checks stay on.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::net {

struct ServiceEndpoint {
  std::string base_url;  // scheme://host[:port], no trailing slash
  std::string ca_file;   // extra CA for a loopback https stand-in; empty when none
  bool operator==(const ServiceEndpoint&) const = default;
};

struct EndpointChoice {
  ServiceEndpoint endpoint;
  std::vector<std::string> warnings;  // one line per ignored setting, for the log
};

// The origin built into the program.
[[nodiscard]] std::string_view built_in_service_origin();

// Chooses the endpoint from the built-in origin and the two variables (as `lookup` reads them).
[[nodiscard]] EndpointChoice choose_service_endpoint(
    std::string_view built_in, const std::function<std::optional<std::string>(const char*)>& lookup);

// The same from the process environment.
[[nodiscard]] EndpointChoice service_endpoint_from_environment();

// Whether `host` (as written in a URL: name, IPv4, or [IPv6]) is a loopback address.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// The host part of a URL, without user info, port or the brackets of an IPv6 literal
// ("https://api.example.com:8443/v1" -> "api.example.com"); for log lines, not a check.
[[nodiscard]] std::string host_of(std::string_view url);

}  // namespace zz::net
