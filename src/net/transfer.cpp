// The failure texts every stage of a transfer builds: the kind's phrase, the URL without credentials, a
// detail.
#include "net/transfer.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zz::net::detail {

namespace {

// The URL as error texts show it: without user name or password.
std::string display_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto authority_start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

std::string_view kind_phrase(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Builder:
      return "builder error";
    case HttpErrorKind::Body:
      return "request or response body error";
    case HttpErrorKind::Decode:
      return "error decoding response body";
    case HttpErrorKind::Cancelled:
      return "request cancelled";
    case HttpErrorKind::Connect:
    case HttpErrorKind::Tls:
    case HttpErrorKind::Timeout:
    case HttpErrorKind::Send:
    case HttpErrorKind::Receive:
    case HttpErrorKind::Other:
      break;
  }
  return "error sending request";
}

}  // namespace

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

HttpError make_error(HttpErrorKind kind, std::string_view url, std::string_view detail) {
  std::string text(kind_phrase(kind));
  if (!url.empty()) text += " for url (" + display_url(url) + ")";
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return {kind, std::move(text)};
}

}  // namespace zz::net::detail
