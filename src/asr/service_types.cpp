#include "asr/service_types.hpp"

#include <fmt/format.h>

#include <array>
#include <span>
#include <vector>

#include "util/escape.hpp"
#include "util/json_value.hpp"

namespace zz::asr {

namespace {

using util::JsonKind;
using util::JsonValue;

// Arrays and objects that are read may nest this deep, the outermost record being level 1.
constexpr int kMaxDepth = 127;

// The members of one record, by field index: null when the field is absent.
using Fields = std::vector<const JsonValue*>;

// Lays a record's fields out from its object or array form. `min_len` is the shortest array accepted (up to
// and including the last required field).
Result<Fields> fields_of(const JsonValue& v, std::string_view record, std::span<const std::string_view> names,
                         std::size_t min_len, int depth) {
  if (depth > kMaxDepth) return fail("recursion limit exceeded");
  Fields out(names.size(), nullptr);
  if (v.is_object()) {
    for (const auto& [key, value] : v.as_object()) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (key != names[i]) continue;
        if (out[i] != nullptr) return fail(fmt::format("duplicate field `{}`", key));
        out[i] = &value;
      }
    }
    return out;
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() < min_len || items.size() > names.size()) {
      if (min_len == names.size())
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", items.size(),
                                record, names.size()));
      return fail(fmt::format("invalid length {}, expected struct {} with {} to {} elements", items.size(),
                              record, min_len, names.size()));
    }
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = &items[i];
    return out;
  }
  return fail(fmt::format("invalid type: {}, expected struct {}", v.describe(), record));
}

std::unexpected<std::string> missing(std::string_view field) {
  return fail(fmt::format("missing field `{}`", field));
}

Result<std::string> read_text(const JsonValue* v, std::string_view field) {
  if (v == nullptr) return missing(field);
  if (!v->is_string())
    return fail(fmt::format("{}: invalid type: {}, expected a string", field, v->describe()));
  return v->as_string();
}

Result<std::optional<std::string>> read_optional_text(const JsonValue* v, std::string_view field) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto t = read_text(v, field);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::uint64_t> read_u64(const JsonValue* v, std::string_view field) {
  if (v == nullptr) return missing(field);
  auto k = v->kind();
  if (k == JsonKind::Integer || k == JsonKind::Unsigned) {
    if (auto u = v->to_u64()) return *u;
  }
  return fail(fmt::format("{}: invalid value: {}, expected u64", field, v->describe()));
}

Result<std::optional<std::uint64_t>> read_optional_u64(const JsonValue* v, std::string_view field) {
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  auto u = read_u64(v, field);
  if (!u) return std::unexpected(u.error());
  return std::optional<std::uint64_t>(*u);
}

// Nesting depth of containers inside `v` (a scalar is 0), stopping once it passes `limit`.
int container_depth(const JsonValue& v, int limit) {
  if (limit < 0) return 1;
  int inner = 0;
  if (v.is_array()) {
    for (const auto& item : v.as_array()) {
      inner = std::max(inner, container_depth(item, limit - 1));
      if (inner > limit - 1) break;
    }
    return 1 + inner;
  }
  if (v.is_object()) {
    for (const auto& [k, item] : v.as_object()) {
      inner = std::max(inner, container_depth(item, limit - 1));
      if (inner > limit - 1) break;
    }
    return 1 + inner;
  }
  return 0;
}

// A JSON value held as nlohmann's tree: an object keeps the last member of a repeated key.
nlohmann::json to_json(const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Bool:
      return v.as_bool();
    case JsonKind::Integer:
      return *v.to_i64();
    case JsonKind::Unsigned:
      return *v.to_u64();
    case JsonKind::Float:
      return v.as_double();
    case JsonKind::String:
      return v.as_string();
    case JsonKind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& item : v.as_array()) out.push_back(to_json(item));
      return out;
    }
    case JsonKind::Object: {
      auto out = nlohmann::json::object();
      for (const auto& [k, item] : v.as_object()) out[k] = to_json(item);
      return out;
    }
  }
  return nullptr;
}

constexpr std::array<std::string_view, 2> kPeriodsFields{"monthly", "annual"};
constexpr std::array<std::string_view, 2> kUrlsFields{"pro", "max"};
constexpr std::array<std::string_view, 5> kQuotaFields{"plan", "minutes_used", "minutes_quota",
                                                       "period_resets_at", "upgrade_urls"};
constexpr std::array<std::string_view, 5> kResultFields{"request_id", "text", "duration_ms", "billed_seconds",
                                                        "quota"};
constexpr std::array<std::string_view, 6> kApiErrorFields{"request_id",          "error",   "message",
                                                          "retry_after_seconds", "details", "quota"};
constexpr std::array<std::string_view, 1> kUsageFields{"quota"};

// Propagates a failure out of the enclosing reader.
#define ZZ_TRY(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

Result<UpgradePeriods> read_periods(const JsonValue& v, int depth) {
  ZZ_TRY(f, fields_of(v, "UpgradePeriods", kPeriodsFields, 0, depth));
  ZZ_TRY(monthly, read_optional_text(f[0], "monthly"));
  ZZ_TRY(annual, read_optional_text(f[1], "annual"));
  return UpgradePeriods{std::move(monthly), std::move(annual)};
}

Result<std::optional<UpgradePeriods>> read_optional_periods(const JsonValue* v, int depth) {
  if (v == nullptr || v->is_null()) return std::optional<UpgradePeriods>{};
  ZZ_TRY(p, read_periods(*v, depth));
  return std::optional<UpgradePeriods>(std::move(p));
}

Result<UpgradeUrls> read_urls(const JsonValue& v, int depth) {
  ZZ_TRY(f, fields_of(v, "UpgradeUrls", kUrlsFields, 0, depth));
  ZZ_TRY(pro, read_optional_periods(f[0], depth + 1));
  ZZ_TRY(max, read_optional_periods(f[1], depth + 1));
  return UpgradeUrls{std::move(pro), std::move(max)};
}

Result<Quota> read_quota(const JsonValue& v, int depth) {
  ZZ_TRY(f, fields_of(v, "Quota", kQuotaFields, 4, depth));
  ZZ_TRY(plan, read_text(f[0], "plan"));
  ZZ_TRY(used, read_u64(f[1], "minutes_used"));
  ZZ_TRY(allowed, read_u64(f[2], "minutes_quota"));
  ZZ_TRY(resets, read_text(f[3], "period_resets_at"));
  Quota q{std::move(plan), used, allowed, std::move(resets), std::nullopt};
  if (f[4] != nullptr && !f[4]->is_null()) {
    ZZ_TRY(urls, read_urls(*f[4], depth + 1));
    q.upgrade_urls = std::move(urls);
  }
  return q;
}

// A required nested quota: absent or null fails.
Result<Quota> read_required_quota(const JsonValue* v, int depth) {
  if (v == nullptr) return missing("quota");
  if (v->is_null()) return fail("quota: invalid type: null, expected struct Quota");
  return read_quota(*v, depth);
}

Result<TranscriptionResult> read_result(const JsonValue& v) {
  ZZ_TRY(f, fields_of(v, "TranscriptionResult", kResultFields, 5, 1));
  ZZ_TRY(request_id, read_text(f[0], "request_id"));
  ZZ_TRY(text, read_text(f[1], "text"));
  ZZ_TRY(duration, read_u64(f[2], "duration_ms"));
  ZZ_TRY(billed, read_u64(f[3], "billed_seconds"));
  ZZ_TRY(quota, read_required_quota(f[4], 2));
  return TranscriptionResult{std::move(request_id), std::move(text), duration, billed, std::move(quota)};
}

Result<ApiError> read_api_error(const JsonValue& v) {
  ZZ_TRY(f, fields_of(v, "ApiError", kApiErrorFields, 3, 1));
  ZZ_TRY(request_id, read_optional_text(f[0], "request_id"));
  ZZ_TRY(error, read_text(f[1], "error"));
  ZZ_TRY(message, read_text(f[2], "message"));
  ZZ_TRY(retry, read_optional_u64(f[3], "retry_after_seconds"));
  ApiError e{std::move(request_id), std::move(error), std::move(message), retry, nullptr, std::nullopt};
  if (f[4] != nullptr) {
    // The error body is level 1, so the details' own containers may nest kMaxDepth - 1 deep.
    if (container_depth(*f[4], kMaxDepth - 1) > kMaxDepth - 1)
      return fail("details: recursion limit exceeded");
    e.details = to_json(*f[4]);
  }
  if (f[5] != nullptr && !f[5]->is_null()) {
    ZZ_TRY(quota, read_quota(*f[5], 2));
    e.quota = std::move(quota);
  }
  return e;
}

Result<UsageResponse> read_usage(const JsonValue& v) {
  ZZ_TRY(f, fields_of(v, "UsageResponse", kUsageFields, 1, 1));
  ZZ_TRY(quota, read_required_quota(f[0], 2));
  return UsageResponse{std::move(quota)};
}

#undef ZZ_TRY

template <class T, class Reader>
Result<T> decode(std::string_view body, Reader reader) {
  auto parsed = util::parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  return reader(*parsed);
}

template <class Json>
Json periods_json(const std::optional<UpgradePeriods>& p) {
  if (!p) return nullptr;
  Json out = Json::object();
  out["monthly"] = p->monthly ? Json(*p->monthly) : Json(nullptr);
  out["annual"] = p->annual ? Json(*p->annual) : Json(nullptr);
  return out;
}

template <class Json>
Json quota_json(const Quota& q) {
  Json out = Json::object();
  out["plan"] = q.plan;
  out["minutes_used"] = q.minutes_used;
  out["minutes_quota"] = q.minutes_quota;
  out["period_resets_at"] = q.period_resets_at;
  if (q.upgrade_urls) {
    Json urls = Json::object();
    urls["pro"] = periods_json<Json>(q.upgrade_urls->pro);
    urls["max"] = periods_json<Json>(q.upgrade_urls->max);
    out["upgrade_urls"] = std::move(urls);
  } else {
    out["upgrade_urls"] = nullptr;
  }
  return out;
}

std::string opt_text(const std::optional<std::string>& v) {
  return v ? "Some(" + util::debug_quote(*v) + ")" : "None";
}

template <class T>
std::string opt_record(const std::optional<T>& v) {
  return v ? "Some(" + debug_text(*v) + ")" : "None";
}

}  // namespace

Result<TranscriptionResult> deserialize_transcription_result(std::string_view body) {
  return decode<TranscriptionResult>(body, read_result);
}

Result<ApiError> deserialize_api_error(std::string_view body) {
  return decode<ApiError>(body, read_api_error);
}

Result<UsageResponse> deserialize_usage_response(std::string_view body) {
  return decode<UsageResponse>(body, read_usage);
}

Result<Quota> deserialize_quota(std::string_view body) {
  return decode<Quota>(body, [](const JsonValue& v) { return read_quota(v, 1); });
}

nlohmann::ordered_json quota_to_ordered_json(const Quota& quota) {
  return quota_json<nlohmann::ordered_json>(quota);
}

std::string serialize_quota_reply(const Quota& quota) {
  return quota_to_ordered_json(quota).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::json quota_to_value(const Quota& quota) { return quota_json<nlohmann::json>(quota); }

nlohmann::json transcription_result_to_value(const TranscriptionResult& r) {
  nlohmann::json out = nlohmann::json::object();
  out["request_id"] = r.request_id;
  out["text"] = r.text;
  out["duration_ms"] = r.duration_ms;
  out["billed_seconds"] = r.billed_seconds;
  out["quota"] = quota_to_value(r.quota);
  return out;
}

std::string json_debug_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "Null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("Bool({})", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("Number({})", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("Number({})", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("Number({})", v.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("String({})", util::debug_quote(v.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array: {
      std::string out = "Array [";
      bool first = true;
      for (const auto& item : v) {
        out += first ? "" : ", ";
        out += json_debug_text(item);
        first = false;
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [k, item] : v.items()) {
        out += first ? "" : ", ";
        out += util::debug_quote(k) + ": " + json_debug_text(item);
        first = false;
      }
      return out + "}";
    }
    default:
      return "Null";
  }
}

std::string debug_text(const UpgradePeriods& v) {
  return fmt::format("UpgradePeriods {{ monthly: {}, annual: {} }}", opt_text(v.monthly), opt_text(v.annual));
}

std::string debug_text(const UpgradeUrls& v) {
  return fmt::format("UpgradeUrls {{ pro: {}, max: {} }}", opt_record(v.pro), opt_record(v.max));
}

std::string debug_text(const Quota& v) {
  return fmt::format(
      "Quota {{ plan: {}, minutes_used: {}, minutes_quota: {}, period_resets_at: {}, upgrade_urls: {} }}",
      util::debug_quote(v.plan), v.minutes_used, v.minutes_quota, util::debug_quote(v.period_resets_at),
      opt_record(v.upgrade_urls));
}

std::string debug_text(const ApiError& v) {
  return fmt::format(
      "ApiError {{ request_id: {}, error: {}, message: {}, retry_after_seconds: {}, details: {}, quota: {} "
      "}}",
      opt_text(v.request_id), util::debug_quote(v.error), util::debug_quote(v.message),
      v.retry_after_seconds ? fmt::format("Some({})", *v.retry_after_seconds) : std::string("None"),
      json_debug_text(v.details), opt_record(v.quota));
}

std::string debug_text(const TranscriptionResult& v) {
  return fmt::format(
      "TranscriptionResult {{ request_id: {}, text: {}, duration_ms: {}, billed_seconds: {}, quota: {} }}",
      util::debug_quote(v.request_id), util::debug_quote(v.text), v.duration_ms, v.billed_seconds,
      debug_text(v.quota));
}

}  // namespace zz::asr
