#pragma once
// How this program runs its web process. WebKit reads these settings from the environment once, as each of
// its processes starts; the web process inherits the program's environment, so they are put there before
// anything else runs.
#include <string_view>
#include <vector>

namespace zz::shell {

struct WebEngineDefault {
  std::string_view name;
  std::string_view value;
  std::string_view why;  // for the log
};

// The settings for pages that are a small application rather than the web:
//  - JavaScript is interpreted. The pages run short handlers (an event, a click), where the compilers cost
//    more memory than they save time: with them, the web process took some 20 MB more over the first hundred
//    dictations and kept it.
//  - Pages are painted on the CPU. Only the pill is composited with GL; painting its few pixels through GL as
//    well cost some 40 MB more under software GL (virtual machines, remote sessions).
// Each is set unless the user has set that variable (a user's own value wins). Call first thing in main,
// before any thread exists: the environment is not thread-safe. Returns the ones it set; the programs this
// one starts get none of them (the launcher's ChildEnvironment is built from this list).
[[nodiscard]] std::vector<WebEngineDefault> apply_web_engine_defaults();

}  // namespace zz::shell
