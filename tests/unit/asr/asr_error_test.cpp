#include "asr/asr_error.hpp"

#include <gtest/gtest.h>

#include "asr/http_status.hpp"

namespace zz::asr {
namespace {

TEST(HttpStatus, ReasonPhrases) {
  struct Case {
    int status;
    const char* phrase;  // null: none
  };
  const Case cases[] = {{100, "Continue"},
                        {103, "Early Hints"},
                        {203, "Non Authoritative Information"},
                        {226, "IM Used"},
                        {306, nullptr},
                        {308, "Permanent Redirect"},
                        {401, "Unauthorized"},
                        {402, "Payment Required"},
                        {413, "Payload Too Large"},
                        {418, "I'm a teapot"},
                        {419, nullptr},
                        {420, nullptr},
                        {422, "Unprocessable Entity"},
                        {427, nullptr},
                        {429, "Too Many Requests"},
                        {431, "Request Header Fields Too Large"},
                        {451, "Unavailable For Legal Reasons"},
                        {499, nullptr},
                        {500, "Internal Server Error"},
                        {502, "Bad Gateway"},
                        {503, "Service Unavailable"},
                        {504, "Gateway Timeout"},
                        {509, nullptr},
                        {511, "Network Authentication Required"},
                        {599, nullptr},
                        {0, nullptr}};
  for (const auto& c : cases) {
    auto p = reason_phrase(c.status);
    if (c.phrase == nullptr)
      EXPECT_EQ(p, std::nullopt) << c.status;
    else
      EXPECT_EQ(p, c.phrase) << c.status;
  }
}

TEST(HttpStatus, RetryAfterIsWholeSecondsOnly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> delay;
  };
  const Case cases[] = {{"30", 30},
                        {"+7", 7},
                        {"0", 0},
                        {"007", 7},
                        {"18446744073709551615", 18446744073709551615u},
                        {"18446744073709551616", std::nullopt},
                        {"99999999999999999999999", std::nullopt},
                        {" 30", std::nullopt},
                        {"30 ", std::nullopt},
                        {"1.5", std::nullopt},
                        {"-1", std::nullopt},
                        {"+", std::nullopt},
                        {"", std::nullopt},
                        {"++1", std::nullopt},
                        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.delay) << '"' << c.value << '"';
}

TEST(AsrErrorMapping, BuiltErrorFromStatus) {
  struct Case {
    std::uint16_t status;
    const char* code;
    const char* message;
  };
  const Case cases[] = {{401, "unauthorized", "Unauthorized"},
                        {402, "payment_required", "Payment Required"},
                        {403, "forbidden", "Forbidden"},
                        {413, "payload_too_large", "Payload Too Large"},
                        {426, "upgrade_required", "Upgrade Required"},
                        {429, "rate_limited", "Too Many Requests"},
                        {502, "asr_upstream_error", "Bad Gateway"},
                        {504, "asr_timeout", "Gateway Timeout"},
                        {500, "internal_error", "Internal Server Error"},
                        {404, "internal_error", "Not Found"},
                        {599, "internal_error", "unknown error"}};
  for (const auto& c : cases) {
    auto e = built_api_error(c.status, "rid", 9);
    EXPECT_EQ(e.error, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
    EXPECT_EQ(e.request_id, "rid");
    EXPECT_EQ(e.retry_after_seconds, 9u);
    EXPECT_TRUE(e.details.is_null());
    EXPECT_FALSE(e.quota);
  }
}

TEST(AsrErrorMapping, RetryableOnlyForUpstreamFailures) {
  auto server = [](std::uint16_t status, const char* code) {
    return AsrError{
        AsrError::Server{status, ApiError{std::nullopt, code, "m", std::nullopt, nullptr, std::nullopt}}};
  };
  EXPECT_TRUE(is_retryable(server(502, "internal_error")));
  EXPECT_TRUE(is_retryable(server(504, "x")));
  EXPECT_TRUE(is_retryable(server(500, "asr_timeout")));
  EXPECT_TRUE(is_retryable(server(500, "asr_upstream_error")));
  EXPECT_FALSE(is_retryable(server(500, "ASR_TIMEOUT")));
  EXPECT_FALSE(is_retryable(server(500, "internal_error")));
  EXPECT_FALSE(is_retryable(server(429, "rate_limited")));
  EXPECT_FALSE(is_retryable(server(401, "unauthorized")));
  EXPECT_FALSE(is_retryable(AsrError{AsrError::Network{"error sending request"}}));
  EXPECT_FALSE(is_retryable(AsrError{AsrError::BadResponse{"x"}}));
}

TEST(AsrErrorMapping, DebugTexts) {
  EXPECT_EQ(debug_text(AsrError{AsrError::Cancelled{}}), "Cancelled");
  EXPECT_EQ(debug_text(AsrError{AsrError::Network{"a \"b\"\n\t\\"}}), "Network(\"a \\\"b\\\"\\n\\t\\\\\")");
  EXPECT_EQ(debug_text(AsrError{AsrError::BadResponse{std::string("x\0y", 3)}}), "BadResponse(\"x\\0y\")");
  auto s = debug_text(AsrError{AsrError::Server{429, built_api_error(429, "r", std::nullopt)}});
  EXPECT_EQ(s,
            "Server { status: 429, body: ApiError { request_id: Some(\"r\"), error: \"rate_limited\", "
            "message: \"Too "
            "Many Requests\", retry_after_seconds: None, details: Null, quota: None } }");
}

}  // namespace
}  // namespace zz::asr
