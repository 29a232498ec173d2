#pragma once
// UTF-8 validation for texts read back from the database: the JSON writer refuses anything else.
#include <string_view>

namespace zz::storage {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). NUL bytes are valid.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace zz::storage
