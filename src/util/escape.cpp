#include "util/escape.hpp"

#include <fmt/format.h>

#include <iterator>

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

// The C1 control characters U+0080..U+009F, two bytes in UTF-8 (0xC2 0x80..0x9F): some terminals take
// U+009B as the start of an escape sequence, just as they take ESC.
bool is_c1_control_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Appends text[i] (or the C1 control starting there) with control characters escaped; returns the next index.
std::size_t append_escaped(std::string& out, std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (is_control(c)) {
    append_control(out, c);
  } else if (is_c1_control_at(text, i)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
    return i + 2;
  } else {
    out += static_cast<char>(c);
  }
  return i + 1;
}
}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i = append_escaped(out, text, i);
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      out += "\\\"";
      ++i;
    } else if (text[i] == '\\') {
      out += "\\\\";
      ++i;
    } else {
      i = append_escaped(out, text, i);
    }
  }
  out += '"';
  return out;
}

}  // namespace zz::util
