#include "app/fatal.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "logging/log.hpp"

namespace zz::app {

void terminate_process(int code) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal(std::string_view message) {
  fmt::print(stderr, "zeru-zavuz: {}\n", message);
  terminate_process(kFatalExitCode);
}

}  // namespace zz::app
