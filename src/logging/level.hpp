#pragma once
// Log levels, from the most to the least severe. Off (0) passes nothing; a record passes a filter level when
// its own level is not above it.
#include <optional>
#include <string_view>

namespace zz::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr int kOff = 0;

[[nodiscard]] constexpr int rank(Level level) { return static_cast<int>(level); }

// The level as the line shows it: upper case, right-aligned in five characters (" INFO").
[[nodiscard]] constexpr std::string_view padded_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "     ";
}

}  // namespace zz::log
