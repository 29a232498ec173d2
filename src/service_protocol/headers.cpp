#include "service_protocol/headers.hpp"

#include <fmt/format.h>
#include <uuid/uuid.h>

namespace zz::service_protocol {

std::string new_request_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

bool is_header_safe(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

net::HttpError header_value_refused(std::string_view url) {
  return net::HttpError{
      net::HttpErrorKind::Builder,
      fmt::format("builder error for url ({}): invalid HTTP header value for \"Authorization\"", url)};
}

}  // namespace zz::service_protocol
