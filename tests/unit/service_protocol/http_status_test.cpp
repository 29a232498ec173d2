#include "service_protocol/http_status.hpp"

#include <gtest/gtest.h>

namespace zz::service_protocol {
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

}  // namespace
}  // namespace zz::service_protocol
