#include "net/service_origin.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "util/escape.hpp"

#ifndef ZZ_SERVICE_ORIGIN
#error "ZZ_SERVICE_ORIGIN must come from the build configuration"
#endif

namespace zz::net {

namespace {

struct Origin {
  std::string scheme;
  std::string host;  // as written, brackets of an IPv6 literal included
  std::string port;  // digits or empty
};

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// scheme://host[:port] with at most one trailing slash; no user info, path, query or fragment.
std::optional<Origin> parse_origin(std::string_view url) {
  Origin o;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  o.scheme = std::string(url.substr(0, sep));
  for (char& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(sep + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  std::string_view host;
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    rest.remove_prefix(close + 1);
  } else {
    auto end = rest.find(':');
    host = rest.substr(0, end);
    for (char c : host)
      if (!is_host_char(c)) return std::nullopt;
    rest.remove_prefix(host.size());
  }
  if (host.empty() || host == "[]") return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    o.port = std::string(rest);
  }
  o.host = std::string(host);
  for (char& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// The value as a log line may quote it: a user name and password written before the host stay out of the log.
std::string without_user_info(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const auto authority = url.substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, sep + 3)) + std::string(url.substr(sep + 3 + at + 1));
}

std::string to_url(const Origin& o) {
  return o.port.empty() ? o.scheme + "://" + o.host : o.scheme + "://" + o.host + ":" + o.port;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a canonical dotted quad. A part with a leading zero ("08", "010") is not an
  // address to the HTTP library's resolver but a host name, which could lead off the machine.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    auto part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

std::string host_of(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.find(':')));
}

std::string_view built_in_service_origin() { return ZZ_SERVICE_ORIGIN; }

EndpointChoice choose_service_endpoint(std::string_view built_in,
                                       const std::function<std::optional<std::string>(const char*)>& lookup) {
  EndpointChoice choice;
  choice.endpoint.base_url = std::string(built_in);
  while (choice.endpoint.base_url.ends_with('/')) choice.endpoint.base_url.pop_back();

  bool loopback_https = false;
  if (auto url = lookup("ZERU_ZAVUZ_SERVICE_URL"); url && !url->empty()) {
    auto origin = parse_origin(*url);
    if (!origin) {
      // Not quoted: in a value that does not parse, an @ after a / may end a password as well as belong to a
      // path, so no part of it is known to be free of one.
      choice.warnings.push_back("ZERU_ZAVUZ_SERVICE_URL ignored: not an origin (scheme://host[:port])");
    } else if (origin->scheme == "https") {
      choice.endpoint.base_url = to_url(*origin);
      loopback_https = is_loopback_host(origin->host);
    } else if (origin->scheme == "http" && is_loopback_host(origin->host)) {
      choice.endpoint.base_url = to_url(*origin);
    } else {
      choice.warnings.push_back(fmt::format(
          "ZERU_ZAVUZ_SERVICE_URL ignored: only https, or http to a loopback address, is allowed: {}",
          util::escape_control(without_user_info(*url))));
    }
  }
  if (auto ca = lookup("ZERU_ZAVUZ_CA_FILE"); ca && !ca->empty()) {
    // An extra trust anchor is only for a stand-in on this machine, never for a remote service.
    if (loopback_https)
      choice.endpoint.ca_file = *ca;
    else
      choice.warnings.push_back(
          "ZERU_ZAVUZ_CA_FILE ignored: it applies only with ZERU_ZAVUZ_SERVICE_URL set to a loopback https "
          "address");
  }
  return choice;
}

EndpointChoice service_endpoint_from_environment() {
  return choose_service_endpoint(built_in_service_origin(),
                                 [](const char* name) -> std::optional<std::string> {
                                   const char* v = std::getenv(name);
                                   if (v == nullptr) return std::nullopt;
                                   return std::string(v);
                                 });
}

}  // namespace zz::net
