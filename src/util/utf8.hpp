#pragma once
// UTF-8 validation for text that comes from outside (files, the database, the credential store): the JSON
// writer and the front end take nothing else.
#include <string_view>

namespace zz::util {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). NUL bytes are valid.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace zz::util
