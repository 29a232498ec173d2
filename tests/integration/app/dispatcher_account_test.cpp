// The account commands through the dispatcher against the loopback service stand-in: the asynchronous path
// from the decoded arguments over the runtime task to the one answer.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "service_standin.hpp"
#include "support/dispatcher_fixture.hpp"

namespace {

using zz::app::Answer;
using zz::standin::kSendOtpPath;
using zz::standin::kSignInPath;
using zz::standin::kSignOutPath;
using zz::standin::kUsagePath;

class DispatcherAccount : public zz::app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    auto s = zz::standin::ServiceStandIn::start({});
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    auto c = zz::net::HttpClient::create({});
    ASSERT_TRUE(c) << c.error();
    state.http_client = std::move(*c);
    account.service_base_url = server->base_url();
  }
  void TearDown() override { server->stop(); }

  std::unique_ptr<zz::standin::ServiceStandIn> server;
};

TEST_F(DispatcherAccount, SignInUsageAndSignOut) {
  EXPECT_EQ(answer("auth_send_otp", R"({"email":"ann@example.com","extra":[1]})"), Answer("null"));
  ASSERT_EQ(server->requests(kSendOtpPath).size(), 1u);
  EXPECT_NE(server->requests(kSendOtpPath)[0].body.find("ann@example.com"), std::string::npos);

  // A wrong code is the service's refusal; nobody is signed in.
  EXPECT_FALSE(answer("auth_verify_otp", R"({"email":"ann@example.com","code":"000000"})").has_value());
  EXPECT_EQ(answer("auth_get_session"), Answer(R"({"state":"signed_out"})"));

  auto user = answer("auth_verify_otp", R"({"code":"123456","email":"ann@example.com"})");
  EXPECT_EQ(user, Answer(R"({"id":"usr_1","email":"ann@example.com","name":""})"));
  EXPECT_EQ(answer("auth_get_session"),
            Answer(R"({"state":"signed_in","user":{"id":"usr_1","email":"ann@example.com","name":""}})"));
  EXPECT_EQ(events.events_named("auth:state").size(), 1u);

  auto quota = answer("get_quota");
  ASSERT_TRUE(quota.has_value()) << quota.error();
  EXPECT_TRUE(quota->starts_with(R"({"plan":)")) << *quota;

  EXPECT_EQ(answer("auth_logout"), Answer("null"));
  ASSERT_EQ(server->requests(kSignOutPath).size(), 1u);
  EXPECT_TRUE(server->requests(kSignOutPath)[0].header("authorization").value_or("").starts_with("Bearer "));
  EXPECT_EQ(answer("auth_get_session"), Answer(R"({"state":"signed_out"})"));
  EXPECT_EQ(answer("get_quota"), zz::fail("UNAUTHORIZED"));
}

TEST_F(DispatcherAccount, AsynchronousCallsRunSideBySide) {
  ASSERT_TRUE(answer("auth_verify_otp", R"({"email":"ann@example.com","code":"123456"})").has_value());
  // Each usage answer holds its body back until released: the calls can only all be in flight at once.
  constexpr int kCalls = 4;
  account.usage_timeout = std::chrono::seconds(60);
  for (int i = 0; i < kCalls; ++i)
    server->script(kUsagePath, {.status = 200,
                                .body = R"({"quota":{"plan":"free","minutes_used":1,"minutes_quota":30,)"
                                        R"("period_resets_at":"2026-01-01T00:00:00Z"}})",
                                .stall_body_after = 0});
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    ASSERT_TRUE(zz::app::invoke_handler(ctx, "get_quota", zz::util::JsonValue(zz::util::JsonObject{}),
                                        [promise](Answer a) { promise->set_value(std::move(a)); }));
  }
  for (int i = 0; i < 2000 && server->requests(kUsagePath).size() < kCalls; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server->requests(kUsagePath).size(), static_cast<std::size_t>(kCalls));
  for (auto& f : answers) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  server->release_stalls();
  for (auto& f : answers) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto a = f.get();
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_TRUE(a->starts_with(R"({"plan":"free","minutes_used":1,"minutes_quota":30)")) << *a;
  }
}

}  // namespace
