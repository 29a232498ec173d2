#pragma once
// The level filter read from the environment: a comma-separated list of directives, each a level ("debug")
// or a target with an optional level ("app_lib::audio::capture=debug"; a bare target means trace). A target
// directive covers that target and every target below it ("app_lib" covers "app_lib::commands"); the most
// specific directive that covers a record's target wins, else the bare level, else nothing passes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/level.hpp"

namespace zz::log {

class LevelFilter {
 public:
  // "info" for every target.
  LevelFilter() = default;

  // None when any directive is malformed (unknown level, empty or odd target, a second "=").
  [[nodiscard]] static std::optional<LevelFilter> parse(std::string_view text);
  // The filter for the environment variable's value: none, an empty text or an invalid one give "info".
  [[nodiscard]] static LevelFilter from_env_value(const char* value);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const;
  // The least severe level any target can pass (kOff when none): the cheap first test.
  [[nodiscard]] int max_rank() const;

 private:
  int default_rank_ = rank(Level::Info);
  std::vector<std::pair<std::string, int>> targets_;  // longest target first
};

}  // namespace zz::log
