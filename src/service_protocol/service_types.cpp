#include "service_protocol/service_types.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/escape.hpp"
#include "util/json_convert.hpp"
#include "util/json_record.hpp"

namespace zz::service_protocol {

namespace {

using util::JsonValue;
using util::RecordReader;

// Arrays and objects that are read may nest this deep, the outermost record being level 1. The records
// themselves nest four levels at most; only `details`, at level 2, can go deeper.
constexpr int kMaxDepth = 127;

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

// Any JSON value, passed on as it came (a repeated key keeps its last member).
Result<nlohmann::json> read_details(const JsonValue& v) {
  if (container_depth(v, kMaxDepth - 1) > kMaxDepth - 1) return fail("recursion limit exceeded");
  return util::to_nlohmann(v);
}

const RecordReader<UpgradePeriods>& periods_reader() {
  static const auto reader = RecordReader<UpgradePeriods>("UpgradePeriods")
                                 .optional("monthly", &UpgradePeriods::monthly, util::read_text)
                                 .optional("annual", &UpgradePeriods::annual, util::read_text);
  return reader;
}

const RecordReader<UpgradeUrls>& urls_reader() {
  static const auto reader = RecordReader<UpgradeUrls>("UpgradeUrls")
                                 .optional("pro", &UpgradeUrls::pro, periods_reader())
                                 .optional("max", &UpgradeUrls::max, periods_reader());
  return reader;
}

const RecordReader<Quota>& quota_reader() {
  static const auto reader = RecordReader<Quota>("Quota")
                                 .required("plan", &Quota::plan, util::read_text)
                                 .required("minutes_used", &Quota::minutes_used, util::read_u64)
                                 .required("minutes_quota", &Quota::minutes_quota, util::read_u64)
                                 .required("period_resets_at", &Quota::period_resets_at, util::read_text)
                                 .optional("upgrade_urls", &Quota::upgrade_urls, urls_reader());
  return reader;
}

// The transcript without NUL characters: an application takes a pasted text only up to its first NUL, while
// the history, the events and the log would keep all of it. Dropped here, once, so that every consumer sees
// the same text.
Result<std::string> read_transcript(const JsonValue& v) {
  auto text = util::read_text(v);
  if (text) std::erase(*text, '\0');
  return text;
}

const RecordReader<TranscriptionResult>& result_reader() {
  static const auto reader =
      RecordReader<TranscriptionResult>("TranscriptionResult")
          .required("request_id", &TranscriptionResult::request_id, util::read_text)
          .required("text", &TranscriptionResult::text, read_transcript)
          .required("duration_ms", &TranscriptionResult::duration_ms, util::read_u64)
          .required("billed_seconds", &TranscriptionResult::billed_seconds, util::read_u64)
          .required("quota", &TranscriptionResult::quota, quota_reader());
  return reader;
}

const RecordReader<ApiError>& api_error_reader() {
  static const auto reader =
      RecordReader<ApiError>("ApiError")
          .optional("request_id", &ApiError::request_id, util::read_text)
          .required("error", &ApiError::error, util::read_text)
          .required("message", &ApiError::message, util::read_text)
          .optional("retry_after_seconds", &ApiError::retry_after_seconds, util::read_u64)
          .defaulted("details", &ApiError::details, read_details)
          .optional("quota", &ApiError::quota, quota_reader());
  return reader;
}

const RecordReader<UsageResponse>& usage_reader() {
  static const auto reader =
      RecordReader<UsageResponse>("UsageResponse").required("quota", &UsageResponse::quota, quota_reader());
  return reader;
}

template <class T>
Result<T> decode(std::string_view body, const RecordReader<T>& reader) {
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
  return decode(body, result_reader());
}

Result<ApiError> deserialize_api_error(std::string_view body) { return decode(body, api_error_reader()); }

Result<UsageResponse> deserialize_usage_response(std::string_view body) {
  return decode(body, usage_reader());
}

Result<Quota> deserialize_quota(std::string_view body) { return decode(body, quota_reader()); }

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

}  // namespace zz::service_protocol
