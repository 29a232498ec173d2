// How readers of JSON records word their faults; one wording for every reader of the program.
#include <fmt/format.h>

#include "util/command_fault.hpp"
#include "util/escape.hpp"
#include "util/json_value.hpp"

namespace zz::util {

std::string JsonValue::describe() const {
  switch (kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return fmt::format("boolean `{}`", as_bool());
    case JsonKind::Integer:
      return fmt::format("integer `{}`", std::get<std::int64_t>(v_));
    case JsonKind::Unsigned:
      return fmt::format("integer `{}`", std::get<std::uint64_t>(v_));
    case JsonKind::Float: {
      // Always with a decimal point unless written with an exponent ("n": nan, inf).
      std::string text = fmt::format("{}", std::get<double>(v_));
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case JsonKind::String:
      return "string " + debug_quote(as_string());
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.describe(), expected);
}

std::string invalid_value(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", value.describe(), expected);
}

std::string argument_fault(std::string_view command, std::string_view key, std::string_view fault) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, fault);
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return argument_fault(command, key, fmt::format("command {} missing required key {}", command, key));
}

}  // namespace zz::util
