#include "util/json_value.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "util/escape.hpp"

namespace zz::util {

JsonValue::~JsonValue() {
  if (!is_array() && !is_object()) return;
  std::vector<JsonValue> pending;
  // Moves the containers among `v`'s children to `pending` and drops the rest, so destroying `v` is shallow.
  auto take_children = [&pending](JsonValue& v) {
    if (auto* a = std::get_if<JsonArray>(&v.v_)) {
      for (auto& c : *a)
        if (c.is_array() || c.is_object()) pending.push_back(std::move(c));
      a->clear();
    } else if (auto* o = std::get_if<JsonObject>(&v.v_)) {
      for (auto& m : *o)
        if (m.second.is_array() || m.second.is_object()) pending.push_back(std::move(m.second));
      o->clear();
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    JsonValue v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

double JsonValue::as_double() const {
  switch (kind()) {
    case JsonKind::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case JsonKind::Unsigned:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case JsonKind::Float:
      return std::get<double>(v_);
    default:
      return 0.0;
  }
}

JsonArray JsonValue::take_array() && { return std::move(std::get<JsonArray>(v_)); }

std::optional<std::uint64_t> JsonValue::to_u64() const {
  if (kind() == JsonKind::Unsigned) return std::get<std::uint64_t>(v_);
  if (kind() == JsonKind::Integer) {
    auto i = std::get<std::int64_t>(v_);
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::to_i64() const {
  if (kind() == JsonKind::Integer) return std::get<std::int64_t>(v_);
  if (kind() == JsonKind::Unsigned) {
    auto u = std::get<std::uint64_t>(v_);
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> JsonValue::to_u32() const {
  auto u = to_u64();
  if (u && *u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*u);
  return std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

const JsonValue* JsonValue::find_last(std::string_view key) const {
  if (!is_object()) return nullptr;
  const JsonValue* found = nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) found = &v;
  return found;
}

std::optional<std::string> JsonValue::first_repeated_key() const {
  if (!is_object()) return std::nullopt;
  std::unordered_set<std::string_view> seen;
  for (const auto& [k, v] : as_object())
    if (!seen.insert(k).second) return k;
  return std::nullopt;
}

std::optional<std::string> JsonValue::first_repeated_key_among(
    std::initializer_list<std::string_view> keys) const {
  if (!is_object()) return std::nullopt;
  std::vector<int> counts(keys.size(), 0);
  for (const auto& [k, v] : as_object()) {
    std::size_t i = 0;
    for (auto key : keys) {
      if (k == key && ++counts[i] == 2) return k;
      ++i;
    }
  }
  return std::nullopt;
}

namespace {

// Builds JsonValue trees from nlohmann's SAX events, keeping repeated keys.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(JsonValue(nullptr)); }
  bool boolean(bool b) override { return put(JsonValue(b)); }
  bool number_integer(number_integer_t i) override { return put(JsonValue(static_cast<std::int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) override { return put(JsonValue(static_cast<std::uint64_t>(u))); }
  bool number_float(number_float_t d, const string_t&) override {
    return put(JsonValue(static_cast<double>(d)));
  }
  bool string(string_t& s) override { return put(JsonValue(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    stack_.push_back(Frame{JsonValue(JsonObject{}), {}});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    stack_.push_back(Frame{JsonValue(JsonArray{}), {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = fmt::format("{} at byte {}", strip_prefix(ex.what()), position);
    return false;
  }

  std::optional<JsonValue> root;
  std::string error_;

 private:
  struct Frame {
    JsonValue value;
    std::string pending_key;
  };

  static std::string strip_prefix(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> after ": "
    auto pos = what.find(']');
    if (pos != std::string_view::npos) what.remove_prefix(pos + 2);
    return std::string(what);
  }

  bool too_deep() {
    if (stack_.size() < max_depth_) return false;
    error_ = fmt::format("nesting deeper than {} levels", max_depth_);
    return true;
  }

  bool put(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    // The variant of a container is only ever touched through this builder, so const_cast is safe here.
    if (top.value.is_array()) {
      const_cast<JsonArray&>(top.value.as_array()).push_back(std::move(v));
    } else {
      const_cast<JsonObject&>(top.value.as_object()).emplace_back(std::move(top.pending_key), std::move(v));
    }
    return true;
  }

  bool close() {
    JsonValue done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::size_t max_depth_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<JsonValue> parse_json(std::string_view text) {
  return parse_json(text, std::numeric_limits<std::size_t>::max());
}

Result<JsonValue> parse_json(std::string_view text, std::size_t max_depth) {
  // The parser takes a NUL byte for the end of the input, so whatever followed one (a zero-filled tail of a
  // file cut short) would pass unseen. A raw NUL is never valid JSON anywhere.
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  if (bom || text.find('\0') != std::string_view::npos)
    return fail(bom ? "unexpected byte-order mark at byte 0" : "unexpected NUL byte");
  Builder builder(max_depth);
  // strict = true: anything after the value but whitespace is a parse error.
  bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok || !builder.root) {
    if (builder.error_.empty()) return fail("invalid JSON");
    return fail(builder.error_);
  }
  return std::move(*builder.root);
}

}  // namespace zz::util
