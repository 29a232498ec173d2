#pragma once
// Names the calling thread, as `top -H`, /proc and a debugger show it. Every thread the program starts calls
// this first thing, so a stuck or busy thread can be told by its job.
#include <string_view>

namespace zz::util {

// The kernel keeps 15 characters; a longer name is cut there. A failure only costs the name.
void name_this_thread(std::string_view name);

}  // namespace zz::util
