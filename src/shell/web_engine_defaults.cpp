#include "shell/web_engine_defaults.hpp"

#include <glib.h>

#include <array>
#include <string>

namespace zz::shell {
namespace {

constexpr std::array kDefaults{
    WebEngineDefault{.name = "JSC_useJIT", .value = "false", .why = "JavaScript interpreted"},
    WebEngineDefault{
        .name = "WEBKIT_SKIA_ENABLE_CPU_RENDERING", .value = "1", .why = "pages painted on the CPU"},
};

}  // namespace

std::vector<WebEngineDefault> apply_web_engine_defaults() {
  std::vector<WebEngineDefault> set;
  for (const auto& d : kDefaults) {
    const std::string name(d.name);
    if (g_getenv(name.c_str()) != nullptr) continue;
    g_setenv(name.c_str(), std::string(d.value).c_str(), FALSE);
    set.push_back(d);
  }
  return set;
}

}  // namespace zz::shell
