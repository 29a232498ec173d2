#pragma once
// Typed reading of JSON records from the strict reader's values: field readers for the plain types, lists,
// optional fields, and a record reader that takes a record in its object form (keys by field name) or its
// array form (elements in field order). Each record's own reader lists only its fields; how faults are
// worded, how repeated keys and short or long arrays are handled lives here, once.
//
// Fault texts (one wording for every reader of the program):
//   "invalid type: {value}, expected {what}"   a value of the wrong JSON type (null included)
//   "invalid value: {value}, expected {what}"  a whole number outside the field's range
//   "missing field `{key}`", "duplicate field `{key}`"
//   "invalid length {n}, expected struct {Name} with {fields} elements"
//   "invalid length {n}, expected fewer elements in array"
// Readers are plain values, built once and then only read: any thread may use one at any time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::util {

// What an object that holds one key twice means.
enum class RepeatedKey {
  Refuse,        // any key twice is a fault, also a key the record does not read
  RefuseFields,  // a field's key twice is a fault; other keys are skipped however often they occur
  LastWins,      // the last member counts, as a page's JSON.parse reads the object
};

// Field readers: a value in, the field or the fault text out.
[[nodiscard]] Result<std::string> read_text(const JsonValue& v);   // a string
[[nodiscard]] Result<bool> read_bool(const JsonValue& v);          // true or false
[[nodiscard]] Result<std::uint32_t> read_u32(const JsonValue& v);  // exact integers only: no fraction or
[[nodiscard]] Result<std::uint64_t> read_u64(const JsonValue& v);  // exponent (1.0 and 1e3 are floating
[[nodiscard]] Result<std::int64_t> read_i64(const JsonValue& v);   // point), nothing outside the range

// The type a field reader gives.
template <class Read>
using read_type_t = typename std::invoke_result_t<Read, const JsonValue&>::value_type;

// A list: a JSON array whose every item `read` reads; the first faulty item fails the whole list.
template <class Read>
[[nodiscard]] Result<std::vector<read_type_t<Read>>> read_list(const JsonValue& v, Read&& read) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<read_type_t<Read>> out;
  out.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    auto r = read(item);
    if (!r) return fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// How a record's array form is checked against its fields.
enum class ArrayLength {
  CheckedFirst,  // a length outside the accepted range fails before any element is read
  CheckedLast,   // the elements present are read first; a short or long array fails after them
};

struct RecordRules {
  RepeatedKey repeated_key = RepeatedKey::RefuseFields;
  ArrayLength array_length = ArrayLength::CheckedFirst;
  // A field's fault ends with " for field `{key}`".
  bool name_field_in_fault = false;
};

// Reads a record R from a JSON object or array. Fields are listed in declaration order, which is the array
// form's element order. Object members are read in text order, so the first fault met is the one reported;
// missing required fields are reported after the members, in declaration order. Keys the record does not
// have are skipped whatever they hold. The array form accepts from the last required field up to every
// field. Usage:
//   static const auto reader = RecordReader<Quota>("Quota")
//                                  .required("plan", &Quota::plan, read_text)
//                                  .optional("upgrade_urls", &Quota::upgrade_urls, urls_reader);
template <class R>
class RecordReader {
 public:
  explicit RecordReader(std::string_view name, RecordRules rules = {}) : name_(name), rules_(rules) {}

  // Absent: "missing field"; any present value, null too, goes to `read`.
  template <class T, class Read>
  RecordReader& required(std::string_view key, T R::*member, Read read) {
    min_elements_ = fields_.size() + 1;
    return add(key, true, member, std::move(read), false);
  }
  // Absent or null: none.
  template <class T, class Read>
  RecordReader& optional(std::string_view key, std::optional<T> R::*member, Read read) {
    return add(key, false, member, std::move(read), true);
  }
  // Absent: the member keeps the value R{} gave it; any present value, null too, goes to `read`.
  template <class T, class Read>
  RecordReader& defaulted(std::string_view key, T R::*member, Read read) {
    return add(key, false, member, std::move(read), false);
  }

  [[nodiscard]] Result<R> operator()(const JsonValue& v) const;

 private:
  using FieldRead = std::function<Result<void>(const JsonValue&, R&)>;
  struct Field {
    std::string_view key;
    bool required;
    FieldRead read;
  };

  template <class T, class Read>
  RecordReader& add(std::string_view key, bool required, T R::*member, Read read, bool null_is_none) {
    fields_.push_back(
        Field{key, required,
              [member, read = std::move(read), null_is_none](const JsonValue& v, R& out) -> Result<void> {
                if (null_is_none && v.is_null()) {
                  out.*member = T{};
                  return {};
                }
                auto r = read(v);
                if (!r) return fail(std::move(r.error()));
                out.*member = std::move(*r);
                return {};
              }});
    return *this;
  }

  [[nodiscard]] std::size_t index_of(std::string_view key) const {
    std::size_t i = 0;
    while (i < fields_.size() && fields_[i].key != key) ++i;
    return i;
  }

  [[nodiscard]] std::string field_fault(std::string_view key, const std::string& fault) const {
    if (!rules_.name_field_in_fault) return fault;
    return fault + " for field `" + std::string(key) + "`";
  }
  [[nodiscard]] std::string wrong_length(std::size_t n) const {
    return "invalid length " + std::to_string(n) + ", expected struct " + std::string(name_) + " with " +
           std::to_string(fields_.size()) + " elements";
  }
  [[nodiscard]] static std::string too_long(std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
  }
  [[nodiscard]] static std::string missing(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
  }
  [[nodiscard]] static std::string duplicate(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
  }
  [[nodiscard]] Result<void> read_field(std::size_t i, const JsonValue& value, R& out) const;
  [[nodiscard]] Result<R> read_object(const JsonObject& members) const;
  [[nodiscard]] Result<R> read_array(const JsonArray& items) const;

  std::string_view name_;
  RecordRules rules_;
  std::vector<Field> fields_;
  std::size_t min_elements_ = 0;
};

template <class R>
Result<R> RecordReader<R>::operator()(const JsonValue& v) const {
  if (v.is_object()) return read_object(v.as_object());
  if (v.is_array()) return read_array(v.as_array());
  return fail(invalid_type(v, "struct " + std::string(name_)));
}

template <class R>
Result<void> RecordReader<R>::read_field(std::size_t i, const JsonValue& value, R& out) const {
  auto r = fields_[i].read(value, out);
  if (!r) return fail(field_fault(fields_[i].key, r.error()));
  return {};
}

template <class R>
Result<R> RecordReader<R>::read_object(const JsonObject& members) const {
  R out{};
  std::vector<bool> seen(fields_.size(), false);
  // Under LastWins only the last member of a field's key is read.
  std::vector<std::size_t> last(fields_.size(), 0);
  if (rules_.repeated_key == RepeatedKey::LastWins)
    for (std::size_t m = 0; m < members.size(); ++m)
      if (auto i = index_of(members[m].first); i < fields_.size()) last[i] = m;
  std::unordered_set<std::string_view> keys;  // every key met so far, under Refuse
  for (std::size_t m = 0; m < members.size(); ++m) {
    const auto& [key, value] = members[m];
    if (rules_.repeated_key == RepeatedKey::Refuse && !keys.insert(key).second) return fail(duplicate(key));
    const std::size_t i = index_of(key);
    if (i == fields_.size()) continue;
    if (rules_.repeated_key == RepeatedKey::LastWins) {
      if (m != last[i]) continue;
    } else if (seen[i]) {
      return fail(duplicate(key));
    }
    seen[i] = true;
    if (auto r = read_field(i, value, out); !r) return fail(std::move(r.error()));
  }
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].required && !seen[i]) return fail(missing(fields_[i].key));
  return out;
}

template <class R>
Result<R> RecordReader<R>::read_array(const JsonArray& items) const {
  R out{};
  const std::size_t n = items.size();
  const bool fits = n >= min_elements_ && n <= fields_.size();
  if (rules_.array_length == ArrayLength::CheckedFirst && !fits) return fail(wrong_length(n));
  for (std::size_t i = 0; i < n && i < fields_.size(); ++i)
    if (auto r = read_field(i, items[i], out); !r) return fail(std::move(r.error()));
  if (n < min_elements_) return fail(wrong_length(n));
  if (n > fields_.size()) return fail(too_long(n));
  return out;
}

}  // namespace zz::util
