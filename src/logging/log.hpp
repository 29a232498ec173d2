#pragma once
// Logging for every module:
//   zz::log::info("app_lib::storage::db", "database initialized: {}", path);
//   zz::log::info("app_lib::tray::tray", {{"icon", name}, {"bytes", size}}, "loading tray icon (embedded)");
// The message is formatted with fmt only when the record passes the filter; a disabled record costs one
// relaxed atomic load. Records go to the process-wide log installed by init_logging (setup.hpp), or to a
// LogCapture in tests; with neither they are dropped.
#include <fmt/format.h>

#include <atomic>
#include <initializer_list>
#include <span>
#include <string_view>

#include "logging/level.hpp"
#include "logging/line_format.hpp"

namespace zz::log {

using Fields = std::initializer_list<Field>;

namespace detail {
// The least severe level the installed filter can pass for any target (kOff when nothing is installed).
inline std::atomic<int> g_max_rank{kOff};

[[nodiscard]] inline bool may_pass(Level level) {
  return rank(level) <= g_max_rank.load(std::memory_order_relaxed);
}
void vlog(Level level, std::string_view target, std::span<const Field> fields, fmt::string_view format,
          fmt::format_args args);
}  // namespace detail

// Whether any target could pass a record of this level: the cheap first test for bridges that must look at
// a record before they know its target.
[[nodiscard]] inline bool level_may_pass(Level level) { return detail::may_pass(level); }

// Whether a record of this level and target would be written.
[[nodiscard]] bool enabled(Level level, std::string_view target);

// A record whose message is already made (the bridge for other libraries' records uses this).
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});

// Flushes the installed log: every record made before the call is in the file when it returns.
void flush();

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!detail::may_pass(level)) return;
  detail::vlog(level, target, {}, format, fmt::make_format_args(args...));
}
template <class... Args>
void log(Level level, std::string_view target, Fields fields, fmt::format_string<Args...> format,
         Args&&... args) {
  if (!detail::may_pass(level)) return;
  detail::vlog(level, target, std::span<const Field>(fields.begin(), fields.size()), format,
               fmt::make_format_args(args...));
}

#define ZZ_LOG_LEVEL_FUNCTIONS(name, level)                                                               \
  template <class... Args>                                                                                \
  void name(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {                \
    log(level, target, format, std::forward<Args>(args)...);                                              \
  }                                                                                                       \
  template <class... Args>                                                                                \
  void name(std::string_view target, Fields fields, fmt::format_string<Args...> format, Args&&... args) { \
    log(level, target, fields, format, std::forward<Args>(args)...);                                      \
  }
ZZ_LOG_LEVEL_FUNCTIONS(error, Level::Error)
ZZ_LOG_LEVEL_FUNCTIONS(warn, Level::Warn)
ZZ_LOG_LEVEL_FUNCTIONS(info, Level::Info)
ZZ_LOG_LEVEL_FUNCTIONS(debug, Level::Debug)
ZZ_LOG_LEVEL_FUNCTIONS(trace, Level::Trace)
#undef ZZ_LOG_LEVEL_FUNCTIONS

}  // namespace zz::log
