#pragma once
// Results as values: every fallible call across modules returns Result<T>, whose error is the exact text the
// user or the log sees.
#include <expected>
#include <string>
#include <utility>

namespace zz {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

// Shorthand for the failure side: `return fail("open database failed: " + e);`
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace zz
