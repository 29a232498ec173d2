#include "app/command_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "util/escape.hpp"

namespace zz::app {

namespace args {

using util::invalid_type;
using util::invalid_value;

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
