#pragma once
// The strict reader's value as nlohmann's tree, for values that are passed on rather than read field by
// field (an event payload from a page, the details of a service error).
#include <nlohmann/json.hpp>

#include "util/json_value.hpp"

namespace zz::util {

// Integers stay integers (signed when they fit, else unsigned), fractions doubles; an object keeps one
// member per key, the last one when a key repeats (as a page's JSON.parse reads it), its keys in ascending
// byte order. Builds without recursion, so a value nested however deep cannot exhaust the stack.
[[nodiscard]] nlohmann::json to_nlohmann(const JsonValue& v);

}  // namespace zz::util
