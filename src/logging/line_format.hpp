#pragma once
// One log line: "2025-03-14T09:26:53.589793Z  INFO app_lib::commands: message key=value\n".
// The body (target, message, fields) is built on the thread that logs; the time and level are added by the
// line formatter when the record is handed to the writer.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "logging/level.hpp"

namespace zz::log {

using TimePoint = std::chrono::system_clock::time_point;

// A named field of a record: a text (written in its debug form) or a number (written plain).
class Field {
 public:
  using Value = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;

  Field(std::string_view name, std::string_view text) : name_(name), value_(text) {}
  Field(std::string_view name, const char* text) : name_(name), value_(std::string_view(text)) {}
  Field(std::string_view name, const std::string& text) : name_(name), value_(std::string_view(text)) {}
  Field(std::string_view name, bool b) : name_(name), value_(b) {}
  Field(std::string_view name, double d) : name_(name), value_(d) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Field(std::string_view name, T n)
      : name_(name), value_(to_value(n)) {}

  [[nodiscard]] std::string_view name() const { return name_; }
  [[nodiscard]] const Value& value() const { return value_; }

 private:
  template <class T>
  static Value to_value(T n) {
    if constexpr (std::is_signed_v<T>)
      return static_cast<std::int64_t>(n);
    else
      return static_cast<std::uint64_t>(n);
  }
  std::string_view name_;
  Value value_;
};

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC, truncated to the microsecond.
[[nodiscard]] std::string format_utc_time(TimePoint t);
// "YYYY-MM-DD" of the UTC day.
[[nodiscard]] std::string utc_date(TimePoint t);

// "target: message k=v ..." with the message's control characters escaped.
[[nodiscard]] std::string format_body(std::string_view target, std::string_view message,
                                      std::span<const Field> fields);

// The whole line: time, blank, padded level, blank, body, line feed.
[[nodiscard]] std::string format_line(TimePoint t, Level level, std::string_view body);

}  // namespace zz::log
