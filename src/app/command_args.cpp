#include "app/command_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "util/escape.hpp"

namespace zz::app {

namespace args {

namespace {
// A float as the fault shows it: always with a decimal point unless it is written with an exponent.
std::string float_text(double d) {
  std::string text = fmt::format("{}", d);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": nan, inf
  return text;
}
}  // namespace

std::string unexpected(const util::JsonValue& value) {
  using util::JsonKind;
  switch (value.kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return fmt::format("boolean `{}`", value.as_bool());
    case JsonKind::Integer:
      return fmt::format("integer `{}`", *value.to_i64());
    case JsonKind::Unsigned:
      return fmt::format("integer `{}`", *value.to_u64());
    case JsonKind::Float:
      return fmt::format("floating point `{}`", float_text(value.as_double()));
    case JsonKind::String:
      return "string " + util::debug_quote(value.as_string());
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const util::JsonValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

std::string invalid_value(const util::JsonValue& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected(value), expected);
}

Result<bool> read_bool(const util::JsonValue& value) {
  if (!value.is_bool()) return fail(invalid_type(value, "a boolean"));
  return value.as_bool();
}

Result<std::string> read_string(const util::JsonValue& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.as_string();
}

namespace {
bool is_integer(const util::JsonValue& value) {
  return value.kind() == util::JsonKind::Integer || value.kind() == util::JsonKind::Unsigned;
}
}  // namespace

Result<std::uint32_t> read_u32(const util::JsonValue& value) {
  if (!is_integer(value)) return fail(invalid_type(value, "u32"));
  if (auto v = value.to_u32()) return *v;
  return fail(invalid_value(value, "u32"));
}

Result<std::uint64_t> read_u64(const util::JsonValue& value) {
  if (!is_integer(value)) return fail(invalid_type(value, "u64"));
  if (auto v = value.to_u64()) return *v;
  return fail(invalid_value(value, "u64"));
}

Result<std::int64_t> read_i64(const util::JsonValue& value) {
  if (!is_integer(value)) return fail(invalid_type(value, "i64"));
  if (auto v = value.to_i64()) return *v;
  return fail(invalid_value(value, "i64"));
}

}  // namespace args

const util::JsonValue* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const util::JsonValue* found = nullptr;
  for (const auto& [k, v] : args_.as_object())
    if (k == key) found = &v;
  return found;
}

std::string CommandArgs::missing(std::string_view key) const {
  return failure(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string CommandArgs::failure(std::string_view key, std::string_view fault) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, fault);
}

}  // namespace zz::app
