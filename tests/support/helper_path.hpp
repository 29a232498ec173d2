#pragma once
// The path of a program or script a test runs, from its environment (ctest sets NAME=path for the test).
// It is not a compile definition: a path of this checkout in the flags would make every clone compile the
// test anew instead of taking it from the compiler cache.
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zz::testing {

inline std::string helper_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set; run the test through ctest, which sets it");
  }
  return value;
}

}  // namespace zz::testing
