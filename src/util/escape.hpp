#pragma once
// Text escaping for log lines: control characters never reach the log file raw.
#include <string>
#include <string_view>

namespace zz::util {

// Replaces every control character (U+0000..U+001F, U+007F, and U+0080..U+009F in UTF-8) with an escape:
// \n, \r, \t, \u{1b} style.
// Other bytes, UTF-8 included, pass unchanged.
[[nodiscard]] std::string escape_control(std::string_view text);

// The debug form of a text: in double quotes, a quote as \", a backslash doubled, control characters escaped.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace zz::util
