#include <gtest/gtest.h>

#include "auth/otp.hpp"

namespace zz::auth {
namespace {

net::HttpResponse answer(std::uint16_t status, std::string body,
                         std::optional<std::string> retry_after = {}) {
  net::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  if (retry_after) r.headers.push_back({"retry-after", *retry_after});
  return r;
}

TEST(OtpErrorMessage, Forms) {
  struct Case {
    net::HttpResponse response;
    const char* text;
  };
  const Case cases[] = {
      {answer(400, R"({"code":"INVALID_OTP","message":"Invalid OTP"})"), "INVALID_OTP: Invalid OTP"},
      {answer(429, R"({"code":"rate_limited"})", "30"), "rate_limited: Too Many Requests (retry-after: 30s)"},
      {answer(400, "{}"), "400: Bad Request"},
      {answer(400, R"({"code":null,"message":"bad"})"), "400: bad"},
      {answer(400, R"({"code":""})"), ": Bad Request"},
      {answer(599, R"({})"), "599: error"},
      {answer(500, "<html>oops</html>"), "HTTP 500 (Internal Server Error)"},
      {answer(599, ""), "HTTP 599 (error)"},
      {answer(503, "<html>", "120"), "HTTP 503 (Service Unavailable) (retry-after: 120s)"},
      {answer(401, R"({"code":"c","message":"m","code":"d"})"), "HTTP 401 (Unauthorized)"},
      {answer(401, R"({"code":1,"message":"m"})"), "HTTP 401 (Unauthorized)"},
      {answer(401, R"({"code":"c","message":"m","other":{"code":1},"other":2})"), "c: m"},
      {answer(400, R"(["c","m"])"), "c: m"},
      {answer(400, R"(["c"])"), "c: Bad Request"},
      {answer(400, R"(["c","m",3])"), "HTTP 400 (Bad Request)"},
      {answer(400, R"("c")"), "HTTP 400 (Bad Request)"},
      {answer(429, "{}", "+45"), "429: Too Many Requests (retry-after: 45s)"},
      {answer(429, "{}", "18446744073709551615"),
       "429: Too Many Requests (retry-after: 18446744073709551615s)"},
      {answer(429, "{}", "18446744073709551616"), "429: Too Many Requests"},
      {answer(429, "{}", " 5"), "429: Too Many Requests"},
      {answer(429, "{}", "1.5"), "429: Too Many Requests"},
      {answer(429, "{}", "-5"), "429: Too Many Requests"},
      {answer(429, "{}", "+"), "429: Too Many Requests"},
      {answer(429, "{}", "Wed, 21 Oct 2015 07:28:00 GMT"), "429: Too Many Requests"},
  };
  for (const auto& c : cases) EXPECT_EQ(otp_error_message(c.response), c.text) << c.response.body;
}

TEST(OtpErrorMessage, UnreadableBodyAndFirstRetryAfterOnly) {
  auto r = answer(502, R"({"code":"c","message":"m"})", "7");
  r.headers.push_back({"retry-after", "9"});
  r.body_error = net::HttpError{net::HttpErrorKind::Body, "request or response body error"};
  EXPECT_EQ(otp_error_message(r), "HTTP 502 (Bad Gateway) (retry-after: 7s)");
}

TEST(AuthToken, HeaderBytesAreChecked) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> token;
  };
  const Case cases[] = {{"abc", "abc"},
                        {"", ""},
                        {"a\tb ~", "a\tb ~"},
                        {std::string("a\x01"), std::nullopt},
                        {std::string("a\x7f"), std::nullopt},
                        {std::string("caf\xc3\xa9"), std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    net::HttpResponse r;
    r.status = 200;
    if (c.value) r.headers.push_back({"set-auth-token", *c.value});
    EXPECT_EQ(auth_token_of(r), c.token);
  }
}

}  // namespace
}  // namespace zz::auth
