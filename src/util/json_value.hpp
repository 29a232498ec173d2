#pragma once
// A strict JSON reader. Unlike nlohmann's DOM it keeps every member of an object in text order, repeated
// keys included, and tells integers from fractions, so record readers can apply their own rules (a repeated
// key is an error; a fraction or an out-of-range number is not an integer).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace zz::util {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

enum class JsonKind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

class JsonValue {
 public:
  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  // Takes nested arrays and objects apart without recursion: a body nested a million levels deep (skipped
  // values have no depth limit) must not exhaust the stack.
  ~JsonValue();
  explicit JsonValue(std::nullptr_t) {}
  explicit JsonValue(bool b) : v_(b) {}
  explicit JsonValue(std::int64_t i) : v_(i) {}
  explicit JsonValue(std::uint64_t u) : v_(u) {}
  explicit JsonValue(double d) : v_(d) {}
  explicit JsonValue(std::string s) : v_(std::move(s)) {}
  explicit JsonValue(JsonArray a) : v_(std::move(a)) {}
  explicit JsonValue(JsonObject o) : v_(std::move(o)) {}

  [[nodiscard]] JsonKind kind() const { return static_cast<JsonKind>(v_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == JsonKind::Null; }
  [[nodiscard]] bool is_bool() const { return kind() == JsonKind::Bool; }
  [[nodiscard]] bool is_string() const { return kind() == JsonKind::String; }
  [[nodiscard]] bool is_array() const { return kind() == JsonKind::Array; }
  [[nodiscard]] bool is_object() const { return kind() == JsonKind::Object; }
  [[nodiscard]] bool is_number() const {
    auto k = kind();
    return k == JsonKind::Integer || k == JsonKind::Unsigned || k == JsonKind::Float;
  }

  // Accessors: valid only for the matching kind (check first).
  [[nodiscard]] bool as_bool() const { return std::get<bool>(v_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(v_); }
  [[nodiscard]] const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  [[nodiscard]] const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  [[nodiscard]] double as_double() const;  // any number
  // Moves the elements out of an array (check first), so a deep value is never copied.
  [[nodiscard]] JsonArray take_array() &&;

  // Exact integer readings: none for fractions, floats, or values outside the type's range.
  [[nodiscard]] std::optional<std::uint64_t> to_u64() const;
  [[nodiscard]] std::optional<std::int64_t> to_i64() const;
  [[nodiscard]] std::optional<std::uint32_t> to_u32() const;

  // First member named `key` (objects only), or null.
  [[nodiscard]] const JsonValue* find(std::string_view key) const;
  // Last member named `key` (objects only), or null: the one a page's JSON.parse keeps.
  [[nodiscard]] const JsonValue* find_last(std::string_view key) const;
  // The first key that occurs twice in this object, if any (objects only; not recursive).
  [[nodiscard]] std::optional<std::string> first_repeated_key() const;
  // The first of `keys` that occurs twice in this object, if any; other repeated keys are ignored.
  [[nodiscard]] std::optional<std::string> first_repeated_key_among(
      std::initializer_list<std::string_view> keys) const;

  // How the value shows up in a reader's fault: null, boolean `true`, integer `-1`, floating point `1.5`,
  // string "x" (debug form), sequence, map.
  [[nodiscard]] std::string describe() const;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, JsonArray, JsonObject>
      v_{nullptr};
};

// The two shapes of a record reader's fault: "invalid type: {value}, expected {expected}" and
// "invalid value: ...".
[[nodiscard]] std::string invalid_type(const JsonValue& value, std::string_view expected);
[[nodiscard]] std::string invalid_value(const JsonValue& value, std::string_view expected);

// Parses exactly one JSON value. Refuses a byte-order mark, an empty text and anything but JSON whitespace
// (space, tab, CR, LF) after the value. The error text describes the first fault with its byte position.
[[nodiscard]] Result<JsonValue> parse_json(std::string_view text);
// As above, refusing a text whose arrays and objects nest deeper than `max_depth` ("nesting deeper than {}
// levels"); the reader stops there, so nothing of a deeper value is built.
[[nodiscard]] Result<JsonValue> parse_json(std::string_view text, std::size_t max_depth);

}  // namespace zz::util
