#pragma once
// The records in which the service's answers to the transcription and usage requests are held: strict
// reading from an answer body, writing for the front end, and the single-line debug text used in failures.
// Plain values; the readers and writers may run on any thread at once.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zz::service_protocol {

struct UpgradePeriods {
  std::optional<std::string> monthly;
  std::optional<std::string> annual;
  bool operator==(const UpgradePeriods&) const = default;
};

struct UpgradeUrls {
  std::optional<UpgradePeriods> pro;
  std::optional<UpgradePeriods> max;
  bool operator==(const UpgradeUrls&) const = default;
};

struct Quota {
  std::string plan;
  std::uint64_t minutes_used = 0;
  std::uint64_t minutes_quota = 0;
  std::string period_resets_at;
  std::optional<UpgradeUrls> upgrade_urls;
  bool operator==(const Quota&) const = default;
};

struct TranscriptionResult {
  std::string request_id;
  std::string text;
  std::uint64_t duration_ms = 0;
  std::uint64_t billed_seconds = 0;
  Quota quota;
  bool operator==(const TranscriptionResult&) const = default;
};

// The service's error body.
struct ApiError {
  std::optional<std::string> request_id;
  std::string error;
  std::string message;
  std::optional<std::uint64_t> retry_after_seconds;
  nlohmann::json details;  // null when the service gave none
  std::optional<Quota> quota;
  bool operator==(const ApiError&) const = default;
};

struct UsageResponse {
  Quota quota;
  bool operator==(const UsageResponse&) const = default;
};

// Readers over a whole answer body. A record may come as an object (unknown keys skipped, a repeated field
// refused) or as an array in field order; any fault anywhere fails the whole decode.
[[nodiscard]] Result<TranscriptionResult> deserialize_transcription_result(std::string_view body);
[[nodiscard]] Result<ApiError> deserialize_api_error(std::string_view body);
[[nodiscard]] Result<UsageResponse> deserialize_usage_response(std::string_view body);
[[nodiscard]] Result<Quota> deserialize_quota(std::string_view body);

// The compact reply text of `get_quota`: members in declaration order, absent links written as null.
[[nodiscard]] std::string serialize_quota_reply(const Quota& quota);
[[nodiscard]] nlohmann::ordered_json quota_to_ordered_json(const Quota& quota);
// The quota as a run-time JSON object value (members in ascending key order), for event payloads.
[[nodiscard]] nlohmann::json quota_to_value(const Quota& quota);
[[nodiscard]] nlohmann::json transcription_result_to_value(const TranscriptionResult& result);

// Single-line debug text: `Name { field: value, ... }`, optionals as None / Some(...).
[[nodiscard]] std::string debug_text(const UpgradePeriods& v);
[[nodiscard]] std::string debug_text(const UpgradeUrls& v);
[[nodiscard]] std::string debug_text(const Quota& v);
[[nodiscard]] std::string debug_text(const ApiError& v);
[[nodiscard]] std::string debug_text(const TranscriptionResult& v);
[[nodiscard]] std::string json_debug_text(const nlohmann::json& v);

}  // namespace zz::service_protocol
