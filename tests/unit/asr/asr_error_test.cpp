#include "asr/asr_error.hpp"

#include <gtest/gtest.h>

namespace zz::asr {
namespace {

using service_protocol::ApiError;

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
