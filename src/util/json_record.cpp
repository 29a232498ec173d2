#include "util/json_record.hpp"

namespace zz::util {

Result<std::string> read_text(const JsonValue& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.as_string();
}

Result<bool> read_bool(const JsonValue& v) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  return v.as_bool();
}

namespace {

// A whole number outside the range is a bad value; anything else where a number belongs a bad type.
template <class T>
Result<T> read_integer(const JsonValue& v, std::optional<T> exact, std::string_view expected) {
  if (exact) return *exact;
  const bool integer = v.kind() == JsonKind::Integer || v.kind() == JsonKind::Unsigned;
  return fail(integer ? invalid_value(v, expected) : invalid_type(v, expected));
}

}  // namespace

Result<std::uint32_t> read_u32(const JsonValue& v) { return read_integer(v, v.to_u32(), "u32"); }
Result<std::uint64_t> read_u64(const JsonValue& v) { return read_integer(v, v.to_u64(), "u64"); }
Result<std::int64_t> read_i64(const JsonValue& v) { return read_integer(v, v.to_i64(), "i64"); }

}  // namespace zz::util
