#pragma once
// The answer to one call from a page, and the channel it travels back on.
#include <functional>
#include <string>

#include "util/result.hpp"

namespace zz::shell {

// One call's answer: compact JSON text ("null" for none), or the error text the page's promise rejects with.
using Answer = Result<std::string>;
// Callable exactly once, from any thread.
using Reply = std::function<void(Answer)>;

}  // namespace zz::shell
