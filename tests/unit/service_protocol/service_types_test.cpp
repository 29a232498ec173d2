#include "service_protocol/service_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zz::service_protocol {
namespace {

const char* kQuota =
    R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"2026-01-01T00:00:00Z"})";

std::string quota_with(const std::string& member) {
  return R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r")" +
         (member.empty() ? std::string() : "," + member) + "}";
}

TEST(ServiceTypes, StrictReadingTable) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const std::string q = kQuota;
  const Case cases[] = {
      // TranscriptionResult
      {"result", R"({"request_id":"r","text":"hi","duration_ms":1,"billed_seconds":1,"quota":)" + q + "}",
       true},
      {"empty text", R"({"request_id":"r","text":"","duration_ms":1,"billed_seconds":1,"quota":)" + q + "}",
       true},
      {"quota null", R"({"request_id":"r","text":"","duration_ms":1,"billed_seconds":1,"quota":null})",
       false},
      {"quota missing", R"({"request_id":"r","text":"","duration_ms":1,"billed_seconds":1})", false},
      {"repeated text",
       R"({"request_id":"r","text":"a","text":"a","duration_ms":1,"billed_seconds":1,"quota":)" + q + "}",
       false},
      {"repeated unknown key",
       R"({"x":1,"x":2,"request_id":"r","text":"a","duration_ms":1,"billed_seconds":1,"quota":)" + q + "}",
       true},
      {"unknown big value",
       R"({"junk":{"a":[1,2,{"b":null}],"c":"d"},"request_id":"r","text":"a","duration_ms":1,"billed_seconds":1,"quota":)" +
           q + "}",
       true},
      {"trailing line feed",
       R"({"request_id":"r","text":"a","duration_ms":1,"billed_seconds":1,"quota":)" + q + "}\n", true},
      {"trailing second value",
       R"({"request_id":"r","text":"a","duration_ms":1,"billed_seconds":1,"quota":)" + q + "} {}", false},
      {"trailing garbage",
       R"({"request_id":"r","text":"a","duration_ms":1,"billed_seconds":1,"quota":)" + q + "}x", false},
      {"array form", R"(["r","t",1,2,["free",1,2,"r"]])", true},
      {"array form short", R"(["r","t",1,2])", false},
      {"not a record", R"("text")", false},
      {"null body", "null", false},
      {"empty body", "", false},
      {"duration negative",
       R"({"request_id":"r","text":"a","duration_ms":-1,"billed_seconds":1,"quota":)" + q + "}", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deserialize_transcription_result(c.body).has_value(), c.ok) << c.what << ": " << c.body;
}

TEST(ServiceTypes, UnsignedFieldsAcceptOnlyExactIntegers) {
  struct Case {
    const char* value;
    bool ok;
  };
  const Case cases[] = {{"0", true},    {"18446744073709551615", true},  {"12.0", false},   {"-1", false},
                        {"1e2", false}, {"18446744073709551616", false}, {"\"12\"", false}, {"null", false},
                        {"true", false}};
  for (const auto& c : cases) {
    auto body = R"({"plan":"p","minutes_used":)" + std::string(c.value) +
                R"(,"minutes_quota":1,"period_resets_at":"r"})";
    auto q = deserialize_quota(body);
    EXPECT_EQ(q.has_value(), c.ok) << c.value;
  }
  EXPECT_EQ(
      deserialize_quota(
          R"({"plan":"p","minutes_used":18446744073709551615,"minutes_quota":0,"period_resets_at":"r"})")
          ->minutes_used,
      18446744073709551615u);
}

TEST(ServiceTypes, QuotaLinksReadAndWriteBack) {
  struct Case {
    std::string member;
    std::string reply;
  };
  const Case cases[] = {
      {"",
       R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r","upgrade_urls":null})"},
      {R"("upgrade_urls":null)",
       R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r","upgrade_urls":null})"},
      {R"("upgrade_urls":{})",
       R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r","upgrade_urls":{"pro":null,"max":null}})"},
      {R"("upgrade_urls":{"pro":{"monthly":"https://m"}})",
       R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r","upgrade_urls":{"pro":{"monthly":"https://m","annual":null},"max":null}})"},
      {R"("upgrade_urls":{"max":{"annual":"a\"b","extra":[1]},"pro":null})",
       R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r","upgrade_urls":{"pro":null,"max":{"monthly":null,"annual":"a\"b"}}})"},
      {R"("upgrade_urls":[["m","a"]])",
       R"({"plan":"free","minutes_used":3,"minutes_quota":30,"period_resets_at":"r","upgrade_urls":{"pro":{"monthly":"m","annual":"a"},"max":null}})"},
  };
  for (const auto& c : cases) {
    auto q = deserialize_quota(quota_with(c.member));
    ASSERT_TRUE(q) << c.member << ": " << q.error();
    EXPECT_EQ(serialize_quota_reply(*q), c.reply) << c.member;
  }
}

TEST(ServiceTypes, QuotaArrayFormAndNonAscii) {
  auto q = deserialize_quota(R"(["pro",1,2,"r"])");
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->upgrade_urls);
  EXPECT_FALSE(deserialize_quota(R"(["pro",1,2,"r",null,1])"));
  EXPECT_FALSE(deserialize_quota(R"(["pro",1,2])"));
  auto u =
      deserialize_quota(R"({"plan":"é\u0001","minutes_used":1,"minutes_quota":2,"period_resets_at":"r"})");
  ASSERT_TRUE(u);
  EXPECT_EQ(serialize_quota_reply(*u),
            "{\"plan\":\"é\\u0001\",\"minutes_used\":1,\"minutes_quota\":2,\"period_resets_at\":\"r\","
            "\"upgrade_urls\":null}");
}

TEST(ServiceTypes, QuotaValueSortsKeys) {
  auto q = deserialize_quota(quota_with(R"("upgrade_urls":{"pro":{"monthly":"m"}})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(
      quota_to_value(*q).dump(),
      R"({"minutes_quota":30,"minutes_used":3,"period_resets_at":"r","plan":"free","upgrade_urls":{"max":null,"pro":{"annual":null,"monthly":"m"}}})");
}

TEST(ServiceTypes, ApiErrorOptionalFieldsAndFailures) {
  auto minimal = deserialize_api_error(R"({"error":"rate_limited","message":"slow down"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->request_id, std::nullopt);
  EXPECT_EQ(minimal->retry_after_seconds, std::nullopt);
  EXPECT_TRUE(minimal->details.is_null());
  EXPECT_EQ(minimal->quota, std::nullopt);

  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"message":"m"})", false},
      {R"({"error":"e"})", false},
      {R"({"error":"e","message":"m","retry_after_seconds":null})", true},
      {R"({"error":"e","message":"m","retry_after_seconds":"5"})", false},
      {R"({"error":"e","message":"m","quota":{"plan":"p","minutes_quota":1,"period_resets_at":"r"}})", false},
      {R"({"error":"e","message":"m","quota":{"minutes_used":1,"minutes_quota":1,"period_resets_at":"r"}})",
       false},
      {R"({"error":"e","message":"m","details":null})", true},
      {R"([null,"e","m"])", true},
      {R"(["e","m"])", false},
      {R"([null,"e","m",1,{"a":1},null])", true},
      {R"([null,"e","m",1,{"a":1},null,7])", false},
      {R"({"error":"e","message":"m","error":"e"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_api_error(c.body).has_value(), c.ok) << c.body;
}

TEST(ServiceTypes, ApiErrorDetailsPassThrough) {
  auto e = deserialize_api_error(
      R"({"error":"e","message":"m","details":{"z":1,"a":[true,1.5,-2,18446744073709551615],"z":2}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->details.dump(), R"({"a":[true,1.5,-2,18446744073709551615],"z":2})");
  EXPECT_TRUE(deserialize_api_error(R"({"error":"e","message":"m"})")->details.is_null());
}

TEST(ServiceTypes, NestingLimitAppliesToDetailsNotToSkippedValues) {
  auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The error body is level 1, so details may hold 126 levels of arrays.
  EXPECT_TRUE(deserialize_api_error(R"({"error":"e","message":"m","details":)" + nest(126) + "}"));
  EXPECT_FALSE(deserialize_api_error(R"({"error":"e","message":"m","details":)" + nest(127) + "}"));
  EXPECT_TRUE(deserialize_api_error(R"({"error":"e","message":"m","skipped":)" + nest(500) + "}"));
}

TEST(ServiceTypes, UsageResponse) {
  EXPECT_TRUE(deserialize_usage_response(std::string(R"({"quota":)") + kQuota + R"(,"other":{"deep":[1]}})"));
  EXPECT_FALSE(deserialize_usage_response(R"({"quota":null})"));
  EXPECT_FALSE(deserialize_usage_response(R"({})"));
  EXPECT_FALSE(
      deserialize_usage_response(R"({"quota":{"minutes_used":1,"minutes_quota":1,"period_resets_at":"r"}})"));
  EXPECT_TRUE(deserialize_usage_response(std::string("[") + kQuota + "]"));
}

TEST(ServiceTypes, DebugText) {
  auto e = deserialize_api_error(
      R"({"request_id":"r\"1","error":"rate_limited","message":"m","retry_after_seconds":5,"details":{"k":[null,"v"]},
          "quota":{"plan":"free","minutes_used":1,"minutes_quota":2,"period_resets_at":"t","upgrade_urls":{"pro":{"monthly":"x"}}}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(debug_text(*e),
            "ApiError { request_id: Some(\"r\\\"1\"), error: \"rate_limited\", message: \"m\", "
            "retry_after_seconds: Some(5), details: Object {\"k\": Array [Null, String(\"v\")]}, quota: "
            "Some(Quota { plan: \"free\", minutes_used: 1, minutes_quota: 2, period_resets_at: \"t\", "
            "upgrade_urls: "
            "Some(UpgradeUrls { pro: Some(UpgradePeriods { monthly: Some(\"x\"), annual: None }), max: None "
            "}) }) }");
  auto plain = deserialize_api_error(R"({"error":"e","message":"m"})");
  EXPECT_EQ(
      debug_text(*plain),
      "ApiError { request_id: None, error: \"e\", message: \"m\", retry_after_seconds: None, details: Null, "
      "quota: None }");
}

}  // namespace
}  // namespace zz::service_protocol

namespace zz::service_protocol {
namespace {

// A skipped value has no depth limit; however deep, it is read and dropped without exhausting the stack.
TEST(ServiceTypes, AVeryDeepSkippedValueIsNoCrash) {
  const int levels = 400'000;  // a recursive teardown overflows an 8 MiB stack at about 300,000
  std::string body =
      R"({"error":"e","message":"m","skipped":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  EXPECT_TRUE(deserialize_api_error(body));
  EXPECT_FALSE(deserialize_api_error(R"({"error":"e","message":"m","details":)" + std::string(levels, '[') +
                                     std::string(levels, ']') + "}"));
}

}  // namespace
}  // namespace zz::service_protocol
