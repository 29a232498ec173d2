#include "util/escape.hpp"

#include <fmt/format.h>

namespace zz::util {

namespace {
void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      out += fmt::format("\\u{{{:x}}}", c);
  }
}
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_control(c))
      append_control(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (is_control(c))
      append_control(out, c);
    else
      out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

}  // namespace zz::util
