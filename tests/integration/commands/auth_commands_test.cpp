// The account command bodies against the loopback stand-in over real sockets (http and https), with the
// credential store's fake and the event sink's fake.
#include "commands/auth_commands.hpp"

#include <gtest/gtest.h>

#include "auth/session_json.hpp"
#include "auth/session_steps.hpp"
#include "logging/capture.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_events.hpp"
#include "support/standin_fixture.hpp"

namespace zz::commands {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeCredentialStore;
using standin::ScriptedReply;
using Step = FakeCredentialStore::Step;
using Reply = Result<nlohmann::ordered_json>;

// The reply of auth_get_session, which waits for the first read of the stored session.
std::string session_reply(auth::SessionStore& sessions) {
  runtime::Runtime rt{1};
  auto reply = runtime::block_on(rt, auth_get_session(sessions), std::chrono::seconds(30));
  return reply ? reply->dump() : "no reply";
}

const std::string kService(auth::kCredentialService);
const std::string kAccount(auth::kCredentialAccount);
const char* kToken = "tok-secret-0815";
const std::string kUsageBody =
    R"({"quota":{"plan":"pro","minutes_used":7,"minutes_quota":600,"period_resets_at":"2030-01-01T00:00:00Z",)"
    R"("upgrade_urls":{"max":{"monthly":"https://pay/max-m"}},"extra":{"deep":[1,2]}},"other":true})";

class AccountTest : public testing::StandInFixture {
 protected:
  void SetUp() override {
    StandInFixture::SetUp();
    if (HasFatalFailure()) return;
    auto built = state::build_app_state(GetParam() == testing::Transport::Https
                                            ? std::optional(testing::test_certs() / "ca.pem")
                                            : std::nullopt);
    ASSERT_TRUE(built) << built.error();
    state = std::move(*built);
    sessions = std::make_unique<auth::SessionStore>(state->auth_session, store);
    ctx = std::make_unique<AccountContext>(
        AccountContext{*state, *sessions, events, server->base_url(), 5'000ms, 5'000ms, 100ms});
  }

  void signed_in_as(const std::string& token) {
    ASSERT_TRUE(auth::save_session(state->auth_session, store, token, {"u1", "a@b.c", "Ann"}));
    server->add_token(token);
  }

  Reply send_otp(std::string email) {
    return run([&, email]() -> runtime::Task<Reply> {
      std::string e = email;
      co_return co_await auth_send_otp(*ctx, std::move(e));
    });
  }
  Reply verify(std::string email, std::string code) {
    return run([&, email, code]() -> runtime::Task<Reply> {
      std::string e = email;
      std::string c = code;
      co_return co_await auth_verify_otp(*ctx, std::move(e), std::move(c));
    });
  }
  Reply logout() {
    return run([&]() -> runtime::Task<Reply> { co_return co_await auth_logout(*ctx); });
  }
  Reply quota() {
    return run([&]() -> runtime::Task<Reply> { co_return co_await get_quota(*ctx); });
  }

  std::vector<std::string> auth_events() const {
    std::vector<std::string> out;
    for (const auto& e : events.events_named("auth:state")) out.push_back(e.payload.dump());
    return out;
  }
  std::optional<std::string> entry() const { return store.get(kService, kAccount); }
  static bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  FakeCredentialStore store;
  platform::fake::FakeEventSink events;
  std::shared_ptr<state::AppState> state;
  std::unique_ptr<auth::SessionStore> sessions;
  std::unique_ptr<AccountContext> ctx;
};

// ---- sign-in ------------------------------------------------------------------------------------------

TEST_P(AccountTest, SendCodeSendsTheAddressUnchanged) {
  auto r = send_otp(" a@b.c ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "null");
  auto got = server->requests(standin::kSendOtpPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, R"({"email":" a@b.c ","type":"sign-in"})");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].header("User-Agent"), "zeru-zavuz/1.0.0");
  EXPECT_FALSE(got[0].header("Authorization"));
  EXPECT_FALSE(got[0].header("X-Request-Id"));
}

TEST_P(AccountTest, RefusalsAndTransportFailuresBecomeTheirTexts) {
  struct Case {
    ScriptedReply reply;
    std::string text;  // empty: starts with "network error: "
  };
  const Case cases[] = {
      {{.status = 400, .body = R"({"code":"INVALID_EMAIL","message":"Invalid email"})"},
       "INVALID_EMAIL: Invalid email"},
      {{.status = 429, .headers = {{"Retry-After", "30"}}, .body = R"({"code":"rate_limited"})"},
       "rate_limited: Too Many Requests (retry-after: 30s)"},
      {{.status = 500, .body = "<html>", .content_type = "text/html"}, "HTTP 500 (Internal Server Error)"},
      {{.status = 503, .headers = {{"Retry-After", "120"}}, .body = "<html>", .content_type = "text/html"},
       "HTTP 503 (Service Unavailable) (retry-after: 120s)"},
      {{.status = 599, .body = "", .content_type = ""}, "HTTP 599 (error)"},
      {{.status = 200, .body = "{}", .drop = ScriptedReply::Drop::BeforeHead}, ""},
  };
  for (const auto& c : cases) {
    server->script(standin::kSendOtpPath, c.reply);
    auto r = send_otp("a@b.c");
    ASSERT_FALSE(r) << c.text;
    if (c.text.empty())
      EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
    else
      EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_TRUE(send_otp("a@b.c")) << "any 2xx is a success";
}

TEST_P(AccountTest, SignInStoresTheSessionThenTellsTheWindows) {
  log::LogCapture capture;
  auto r = verify("a@b.c", "123456");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"id":"usr_1","email":"a@b.c","name":""})");
  auto got = server->requests(standin::kSignInPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, R"({"email":"a@b.c","otp":"123456"})");

  auto token = auth::get_token(state->auth_session);
  ASSERT_TRUE(token);
  EXPECT_EQ(entry(), "{\"token\":\"" + *token + R"(","user":{"id":"usr_1","email":"a@b.c","name":""}})");
  EXPECT_EQ(auth_events(), std::vector<std::string>{
                               R"({"state":"signed_in","user":{"email":"a@b.c","id":"usr_1","name":""}})"});
  EXPECT_EQ(session_reply(*sessions),
            R"({"state":"signed_in","user":{"id":"usr_1","email":"a@b.c","name":""}})");
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(*token), std::string::npos) << line;
}

TEST_P(AccountTest, SignInFailuresStoreNothing) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string text;
  };
  const std::string user = R"({"user":{"id":"u9","email":"e"}})";
  const Case cases[] = {
      {"wrong code",
       {.status = 400, .body = R"({"code":"INVALID_OTP","message":"Invalid OTP"})"},
       "INVALID_OTP: Invalid OTP"},
      {"no token", {.status = 200, .body = user}, "sign-in succeeded but set-auth-token header missing"},
      {"token with a control byte",
       {.status = 200,
        .headers = {{"set-auth-token",
                     "ab\x01"
                     "cd"}},
        .body = user},
       "sign-in succeeded but set-auth-token header missing"},
      {"204 without body",
       {.status = 204, .headers = {{"set-auth-token", "t"}}, .body = "", .content_type = ""},
       "malformed sign-in response: error decoding response body"},
      {"user without email",
       {.status = 200, .headers = {{"set-auth-token", "t"}}, .body = R"({"user":{"id":"u9"}})"},
       "malformed sign-in response: error decoding response body"},
      {"user twice",
       {.status = 200,
        .headers = {{"set-auth-token", "t"}},
        .body = R"({"user":{"id":"a","email":"b"},"user":{"id":"a","email":"b"}})"},
       "malformed sign-in response: error decoding response body"},
  };
  for (const auto& c : cases) {
    server->script(standin::kSignInPath, c.reply);
    auto r = verify("a@b.c", "000000");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
  EXPECT_TRUE(auth_events().empty());
}

TEST_P(AccountTest, AccountRequestsAreNeverSentTwice) {
  // A first request leaves a pooled connection; the next one goes out on it and the server closes it
  // unanswered. The library would send it again on a fresh connection (a one-time code used twice).
  ASSERT_TRUE(send_otp("a@b.c"));
  server->script(standin::kSignInPath, {.drop = ScriptedReply::Drop::BeforeHead});
  auto r = verify("a@b.c", "123456");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network error: ")) << r.error();
  EXPECT_EQ(server->requests(standin::kSignInPath).size(), 1u);
  EXPECT_EQ(entry(), std::nullopt);

  server->script(standin::kSendOtpPath, {.drop = ScriptedReply::Drop::BeforeHead});
  auto again = send_otp("a@b.c");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("network error: ")) << again.error();
  EXPECT_EQ(server->requests(standin::kSendOtpPath).size(), 2u);  // the first call's and this one
}

TEST_P(AccountTest, AnswersDecidedAtTheHeadDoNotWaitForTheirBody) {
  // Every body here stalls after its head until the end of the test, so a call that waited for its body
  // would end only at its time-out: one that ends before it was decided at the head, however busy the
  // machine.
  constexpr auto kTimeOut = 15s;
  ctx->account_timeout = kTimeOut;
  ctx->usage_timeout = kTimeOut;
  const ScriptedReply stalled{.status = 200, .body = "{\"x\":1}", .stall_body_after = 0};
  auto timed = [](auto&& call) {
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
  };
  server->script(standin::kSendOtpPath, stalled);
  EXPECT_LT(timed([&] { EXPECT_TRUE(send_otp("a@b.c")); }), kTimeOut) << "send-code success";

  auto no_token = stalled;
  server->script(standin::kSignInPath, no_token);
  EXPECT_LT(timed([&] {
              auto r = verify("a@b.c", "123456");
              ASSERT_FALSE(r);
              EXPECT_EQ(r.error(), "sign-in succeeded but set-auth-token header missing");
            }),
            kTimeOut)
      << "sign-in without a token";

  signed_in_as(kToken);
  server->script(standin::kSignOutPath, stalled);
  EXPECT_LT(timed([&] { EXPECT_TRUE(logout()); }), kTimeOut) << "sign-out success";

  signed_in_as(kToken);
  server->script(standin::kUsagePath, {.status = 503, .body = "{}", .stall_body_after = 0});
  server->script(standin::kUsagePath, {.status = 200, .body = kUsageBody});
  EXPECT_TRUE(quota());
  auto got = server->requests(standin::kUsagePath);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_LT(got[1].at - got[0].at, kTimeOut) << "the retry follows the 5xx head, not its body";
  server->release_stalls();
}

TEST_P(AccountTest, SignInTakesTheHeaderTokenAndAnEmptyOne) {
  server->script(standin::kSignInPath, {.status = 200,
                                        .headers = {{"set-auth-token", ""}},
                                        .body = R"({"token":"body-token","user":["u9","e@x","Eve"]})"});
  auto r = verify("e@x", "1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(auth::get_token(state->auth_session), "");
  EXPECT_EQ(entry(), R"({"token":"","user":{"id":"u9","email":"e@x","name":"Eve"}})");
}

TEST_P(AccountTest, ARefusedSaveKeepsTheOldSessionAndSendsNoEvent) {
  signed_in_as("old-token");
  store.refuse(Step::Write);
  auto r = verify("a@b.c", "123456");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to save session token: write refused (fake)");
  EXPECT_EQ(auth::get_token(state->auth_session), "old-token");
  EXPECT_TRUE(auth_events().empty());
}

// ---- sign-out -----------------------------------------------------------------------------------------

TEST_P(AccountTest, SignOutAsksTheServiceThenForgetsLocally) {
  log::LogCapture capture;
  signed_in_as(kToken);
  auto r = logout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), "null");
  auto got = server->requests(standin::kSignOutPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].header("Authorization") == std::string("Bearer ") + kToken) << "not the bearer token";
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
  EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
  EXPECT_TRUE(capture.records().empty());
}

TEST_P(AccountTest, SignOutGoesOnWhenTheServiceRefusesOrIsAway) {
  struct Case {
    ScriptedReply reply;
    std::string warn;  // what the WARN line ends with; empty: a network error
  };
  const Case cases[] = {
      {{.status = 401, .body = R"({"code":"UNAUTHORIZED","message":"Session expired"})"},
       "UNAUTHORIZED: Session expired"},
      {{.status = 429, .headers = {{"Retry-After", "5"}}, .body = "<html>", .content_type = "text/html"},
       "HTTP 429 (Too Many Requests) (retry-after: 5s)"},
      {{.drop = ScriptedReply::Drop::BeforeHead}, ""},
  };
  for (const auto& c : cases) {
    log::LogCapture capture;
    events.clear();
    server->clear();
    signed_in_as(kToken);
    server->script(standin::kSignOutPath, c.reply);
    // libcurl sends a request once more on a fresh connection when a reused one dies before any answer.
    if (c.reply.drop == ScriptedReply::Drop::BeforeHead) server->script(standin::kSignOutPath, c.reply);
    auto r = logout();
    ASSERT_TRUE(r) << r.error();
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& rec = records[0];
    EXPECT_EQ(rec.level, log::Level::Warn);
    const std::string prefix =
        "app_lib::commands: server sign-out call failed (clearing local cache anyway): ";
    EXPECT_TRUE(rec.text.starts_with(prefix)) << rec.text;
    if (c.warn.empty())
      EXPECT_TRUE(rec.text.starts_with(prefix + "network error: ")) << rec.text;
    else
      EXPECT_EQ(rec.text, prefix + c.warn);
    EXPECT_EQ(rec.text.find(kToken), std::string::npos);
    EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
    EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
  }
}

TEST_P(AccountTest, SignOutWhenSignedOutSendsNothing) {
  log::LogCapture capture;
  auto r = logout();
  ASSERT_TRUE(r);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
}

TEST_P(AccountTest, SignOutWithAnUnsendableTokenClearsWithoutSending) {
  log::LogCapture capture;
  ASSERT_TRUE(auth::save_session(state->auth_session, store, "bad\ntoken", {"u1", "a@b.c", ""}));
  auto r = logout();
  ASSERT_TRUE(r);
  EXPECT_TRUE(server->requests().empty());
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_NE(capture.records()[0].text.find("failed (clearing local cache anyway): network error: "),
            std::string::npos);
  EXPECT_EQ(capture.records()[0].text.find("token"), std::string::npos);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
}

TEST_P(AccountTest, ARefusedDeleteKeepsTheSessionUnlessTheServiceEndedIt) {
  struct Case {
    ScriptedReply reply;
    bool ended;  // the service answered the sign-out: its token is dead
  };
  const Case cases[] = {
      {{.status = 200, .body = "{}"}, true},
      {{.status = 500, .body = "<html>", .content_type = "text/html"}, false},
  };
  for (const auto& c : cases) {
    log::LogCapture capture;
    events.clear();
    server->clear();
    store.refuse(Step::Delete, false);
    signed_in_as(kToken);
    store.refuse(Step::Delete);
    server->script(standin::kSignOutPath, c.reply);
    auto r = logout();
    EXPECT_TRUE(entry()) << "the store refused";
    if (!c.ended) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "failed to clear session token: delete refused (fake)");
      EXPECT_EQ(auth::get_token(state->auth_session), kToken);
      EXPECT_TRUE(auth_events().empty());
      continue;
    }
    // A dead token kept in memory would only lose the next dictation to a 401.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
    EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
    EXPECT_EQ(capture.records()[0].text,
              "app_lib::commands: signed-out session cleared in memory only; the credential store refused: "
              "failed to clear session token: delete refused (fake)");
  }
}

// The sign-out makes sure the entry can be deleted before the service ends the session: a keyring that
// stays locked fails it with nothing sent, so the session stays valid and usable.
TEST_P(AccountTest, ASignOutThatCannotUnlockTheKeyringSendsNothing) {
  using Answer = FakeCredentialStore::Answer;
  struct Case {
    Answer answer;
    std::optional<std::string> error;  // none: signed out
  };
  const Case cases[] = {
      {Answer::Dismiss, "failed to clear session token: unlock dismissed (fake)"},
      {Answer::Wait,
       "failed to clear session token: the keyring's unlock dialog got no answer within 300 ms"},
      {Answer::Unlock, std::nullopt},
  };
  for (const auto& c : cases) {
    events.clear();
    server->clear();
    sessions = std::make_unique<auth::SessionStore>(state->auth_session, store, 300ms);
    ctx = std::make_unique<AccountContext>(
        AccountContext{*state, *sessions, events, server->base_url(), 5'000ms, 5'000ms, 100ms});
    store.set_locked(false);
    signed_in_as(kToken);
    store.set_locked(true);  // locked again while signed in (the desktop's "lock keyring")
    store.set_prompt_answer(c.answer);
    auto r = logout();
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_TRUE(server->requests(standin::kSignOutPath).empty()) << "the token must stay valid";
      EXPECT_EQ(auth::get_token(state->auth_session), kToken);
      EXPECT_TRUE(entry());
      EXPECT_TRUE(auth_events().empty());
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(server->requests(standin::kSignOutPath).size(), 1u);
      EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
      EXPECT_EQ(entry(), std::nullopt);
      EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
    }
    store.answer_prompts(Answer::Dismiss);  // a dialog left up by the bound goes away
  }
}

// ---- usage --------------------------------------------------------------------------------------------

TEST_P(AccountTest, QuotaIsRepliedInDeclarationOrder) {
  signed_in_as(kToken);
  server->script(standin::kUsagePath, {.status = 200, .body = kUsageBody});
  auto r = quota();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"plan":"pro","minutes_used":7,"minutes_quota":600,"period_resets_at":"2030-01-01T00:00:00Z",)"
            R"("upgrade_urls":{"pro":null,"max":{"monthly":"https://pay/max-m","annual":null}}})");
  auto got = server->requests(standin::kUsagePath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_TRUE(got[0].header("Authorization") == std::string("Bearer ") + kToken) << "not the bearer token";
  EXPECT_EQ(got[0].header("X-Protocol-Version"), "1");
  EXPECT_EQ(got[0].header("X-Client-Version"), "1.0.0");
  EXPECT_EQ(got[0].header("X-Client-Platform"), "windows-x64");
  EXPECT_EQ(got[0].header("X-Request-Id").value_or("").size(), 36u);
}

TEST_P(AccountTest, QuotaWithoutSessionSendsNothing) {
  auto r = quota();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNAUTHORIZED");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(auth_events().empty());
}

TEST_P(AccountTest, QuotaAttemptsTable) {
  const ScriptedReply ok{.status = 200, .body = kUsageBody};
  const ScriptedReply s503{.status = 503, .body = ""};
  const ScriptedReply s502{.status = 502, .body = ""};
  const ScriptedReply drop{.drop = ScriptedReply::Drop::BeforeHead};
  struct Case {
    const char* what;
    std::vector<ScriptedReply> replies;
    std::string error;  // empty: success; "network error: " prefix matched
    std::size_t requests;
  };
  const Case cases[] = {
      {"503 then 200", {s503, ok}, "", 2},
      {"503 twice", {s503, s503, ok}, "HTTP 503", 2},
      {"502 then no answer", {s502, drop}, "network error: ", 2},
      {"502, no answer, then 200", {s502, drop, ok}, "network error: ", 2},
      {"404", {{.status = 404, .body = ""}, ok}, "HTTP 404", 1},
      {"429", {{.status = 429, .headers = {{"Retry-After", "1"}}, .body = ""}, ok}, "HTTP 429", 1},
      {"quota missing",
       {{.status = 200, .body = R"({"other":1})"}},
       "decode error: error decoding response body",
       1},
      {"quota null",
       {{.status = 200, .body = R"({"quota":null})"}},
       "decode error: error decoding response body",
       1},
      {"plan missing",
       {{.status = 200, .body = R"({"quota":{"minutes_used":1,"minutes_quota":1,"period_resets_at":"r"}})"}},
       "decode error: error decoding response body",
       1},
      {"empty body", {{.status = 200, .body = ""}}, "decode error: error decoding response body", 1},
  };
  for (const auto& c : cases) {
    server->clear();
    signed_in_as(kToken);
    for (const auto& reply : c.replies) server->script(standin::kUsagePath, reply);
    auto r = quota();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      if (c.error == "network error: ")
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
      else
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    auto got = server->requests(standin::kUsagePath);
    EXPECT_EQ(got.size(), c.requests) << c.what;
    if (got.size() == 2) {
      EXPECT_NE(got[0].header("X-Request-Id"), got[1].header("X-Request-Id")) << c.what;
      EXPECT_GE(got[1].at - got[0].at, 100ms) << c.what;
    }
  }
  EXPECT_TRUE(auth_events().empty());
}

TEST_P(AccountTest, A401SignsOutTheSessionThatSentIt) {
  signed_in_as(kToken);
  server->script(standin::kUsagePath, {.drop = ScriptedReply::Drop::BeforeHead});
  server->script(standin::kUsagePath, {.status = 401, .body = R"({"error":"unauthorized","message":"m"})"});
  auto r = quota();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNAUTHORIZED");
  EXPECT_EQ(server->requests(standin::kUsagePath).size(), 2u);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
  EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
  // The entry's deletion is queued behind the store's writers.
  EXPECT_TRUE(eventually([&] { return !entry(); }));
}

TEST_P(AccountTest, A401WhileTheStoreRefusesStillSignsOut) {
  log::LogCapture capture;
  signed_in_as(kToken);
  store.refuse(Step::Delete);
  server->script(standin::kUsagePath, {.status = 401, .body = ""});
  auto r = quota();
  EXPECT_EQ(r.error(), "UNAUTHORIZED");
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt) << "the token is dead";
  EXPECT_TRUE(eventually([&] { return !capture.records().empty(); }));
  EXPECT_TRUE(entry()) << "the entry is deleted on a later 401";
  EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
}

TEST_P(AccountTest, ALate401NeverSignsOutANewerSignIn) {
  signed_in_as("old-token");
  // The 401 for the old token comes back only after a newer sign-in has stored its session.
  server->script(standin::kUsagePath, {.status = 401, .body = "", .hold_head = true});
  std::optional<Reply> usage;
  std::thread asking([&] { usage = quota(); });
  const bool sent = eventually([&] { return !server->requests(standin::kUsagePath).empty(); });
  auto newer = verify("a@b.c", "123456");
  server->release_stalls();
  asking.join();
  ASSERT_TRUE(sent) << "the usage request never arrived";
  EXPECT_EQ(server->requests(standin::kUsagePath)[0].header("Authorization"), "Bearer old-token");
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_TRUE(usage && !*usage) << "the old token is refused";
  EXPECT_EQ(usage->error(), "UNAUTHORIZED");
  auto token = auth::get_token(state->auth_session);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, "old-token");
  EXPECT_TRUE(entry());
  for (const auto& e : auth_events()) EXPECT_NE(e, R"({"state":"signed_out"})");
}

TEST_P(AccountTest, ARefusedConnectionIsANetworkError) {
  signed_in_as(kToken);
  ctx->service_base_url =
      (GetParam() == testing::Transport::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
      std::to_string(closed_port());
  auto sent = send_otp("a@b.c");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("network error: ")) << sent.error();
  auto q = quota();
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("network error: ")) << q.error();
  EXPECT_EQ(auth::get_token(state->auth_session), kToken) << "no answer is no refusal";
  EXPECT_TRUE(auth_events().empty());
}

TEST_P(AccountTest, WholeAccountRoundTrip) {
  log::LogCapture capture;
  ASSERT_TRUE(send_otp("a@b.c"));
  ASSERT_TRUE(verify("a@b.c", "123456"));
  auto token = *auth::get_token(state->auth_session);
  auto q = quota();
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ((*q)["plan"], "free");
  ASSERT_TRUE(logout());
  auto after = quota();
  EXPECT_EQ(after.error(), "UNAUTHORIZED");
  // The service forgot the token too: a request with it is refused.
  ASSERT_TRUE(auth::save_session(state->auth_session, store, token, {"u", "e", ""}));
  EXPECT_EQ(quota().error(), "UNAUTHORIZED");
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Transports, AccountTest,
                         ::testing::Values(testing::Transport::Http, testing::Transport::Https),
                         testing::transport_name);

// ---- a keyring that stops answering -----------------------------------------------------------------------

// A frozen keyring service keeps its name and never answers: each account writer ends at the keyring's
// bound with its sentence, its calls cancelled.
class HungKeyringTest : public AccountTest {
 protected:
  static constexpr std::chrono::milliseconds kBound{300};

  void SetUp() override {
    AccountTest::SetUp();
    if (HasFatalFailure()) return;
    sessions = std::make_unique<auth::SessionStore>(state->auth_session, store, 30s, kBound);
    ctx = std::make_unique<AccountContext>(
        AccountContext{*state, *sessions, events, server->base_url(), 5'000ms, 5'000ms, 100ms});
  }
  // `command`, timed, with `step` of the store hung meanwhile.
  template <class F>
  Reply hung_at(Step step, F command) {
    store.set_hung(true, step);
    const auto start = std::chrono::steady_clock::now();
    Reply r = command();
    const auto took = std::chrono::steady_clock::now() - start;
    RecordProperty("took_ms_" + std::to_string(++timed_),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_GE(took, kBound) << "not before its bound";
    EXPECT_EQ(store.hung_calls(), 0) << "the keyring's call was cancelled, not left waiting";
    store.set_hung(false, step);
    return r;
  }

  int timed_ = 0;
};

TEST_P(HungKeyringTest, ASignInWhoseKeyringDoesNotAnswerSendsNoCodeForVerification) {
  for (const Step step : {Step::Open, Step::Check}) {
    SCOPED_TRACE(static_cast<int>(step));
    auto r = hung_at(step, [&] { return verify("a@b.c", "123456"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to save session token: the keyring did not answer within 300 ms");
    EXPECT_TRUE(server->requests(standin::kSignInPath).empty()) << "no session may be opened at the service";
  }
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
  EXPECT_TRUE(auth_events().empty());

  // The keyring stops answering between the check and the store: the save is bounded the same way.
  auto r = hung_at(Step::Write, [&] { return verify("a@b.c", "123456"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to save session token: the keyring did not answer within 300 ms");
  EXPECT_EQ(server->requests(standin::kSignInPath).size(), 1u);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt)
      << "a session that was not stored is not used";
  EXPECT_TRUE(auth_events().empty());

  // Answering again, the keyring takes the next sign-in.
  ASSERT_TRUE(verify("a@b.c", "123456"));
  EXPECT_TRUE(entry());
}

TEST_P(HungKeyringTest, ASignOutWhoseKeyringDoesNotAnswerEndsAtTheBound) {
  signed_in_as(kToken);
  // Before the service is asked: nothing is sent, and the user stays signed in.
  for (const Step step : {Step::Open, Step::Read}) {
    SCOPED_TRACE(static_cast<int>(step));
    auto r = hung_at(step, [&] { return logout(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to clear session token: the keyring did not answer within 300 ms");
    EXPECT_TRUE(server->requests(standin::kSignOutPath).empty()) << "the token must stay valid";
    EXPECT_EQ(auth::get_token(state->auth_session), kToken);
    EXPECT_TRUE(entry());
    EXPECT_TRUE(auth_events().empty());
  }

  // The delete after the service ended the session: bounded too; the dead token leaves memory all the same.
  log::LogCapture capture;
  auto r = hung_at(Step::Delete, [&] { return logout(); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server->requests(standin::kSignOutPath).size(), 1u);
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt);
  EXPECT_EQ(auth_events(), std::vector<std::string>{R"({"state":"signed_out"})"});
  EXPECT_TRUE(
      capture.contains(log::Level::Warn,
                       "app_lib::commands: signed-out session cleared in memory only; the credential store "
                       "refused: failed to clear session token: the keyring did not answer within 300 ms"));
}

TEST_P(HungKeyringTest, AnExpiredTokensDeletionEndsAtTheBoundAndHoldsUpNoWriter) {
  log::LogCapture capture;
  signed_in_as(kToken);
  store.set_hung(true, Step::Read);
  server->script(standin::kUsagePath, {.status = 401, .body = ""});
  EXPECT_EQ(quota().error(), "UNAUTHORIZED");
  EXPECT_EQ(auth::get_token(state->auth_session), std::nullopt) << "the token is dead";
  ASSERT_TRUE(eventually([&] { return !capture.records().empty(); }));
  EXPECT_TRUE(
      capture.contains(log::Level::Warn,
                       "app_lib::auth::session: expired session cleared in memory only; the credential "
                       "store refused: failed to clear session token: the keyring did not answer within "
                       "300 ms"));
  EXPECT_EQ(store.hung_calls(), 0);
  store.set_hung(false, Step::Read);
  ASSERT_TRUE(verify("a@b.c", "123456")) << "the store's thread is free again";
}

// The keyring's side does not depend on the transport.
INSTANTIATE_TEST_SUITE_P(Transports, HungKeyringTest, ::testing::Values(testing::Transport::Http),
                         testing::transport_name);

// ---- the stored session at set-up ---------------------------------------------------------------------

TEST(SessionAtSetUp, ALockedKeyringNeverHoldsUpTheStartAndItsSessionArrivesWhenUnlocked) {
  using Answer = FakeCredentialStore::Answer;
  const std::string kStored = R"({"token":"tok","user":{"id":"u1","email":"a@b.c","name":"Ann"}})";
  struct Case {
    bool locked;
    const char* line;  // logged by the set-up itself
  };
  const Case cases[] = {
      {false, " INFO app_lib: session token loaded from keyring"},
      {true, " WARN app_lib: session keyring load failed: failed to read session token: locked (fake)"},
  };
  for (const auto& c : cases) {
    log::LogCapture capture;
    FakeCredentialStore store;
    store.put(kService, kAccount, kStored);
    store.set_locked(c.locked);
    store.set_prompt_answer(Answer::Wait);
    platform::fake::FakeEventSink events;
    auto state = state::build_app_state(std::nullopt);
    ASSERT_TRUE(state);
    auth::SessionStore sessions((*state)->auth_session, store);
    AccountContext ctx{**state, sessions, events, "http://127.0.0.1:9"};

    load_session_at_setup(ctx);
    const std::string first_reply = session_reply(sessions);
    auto joined = [&] {
      std::string all;
      for (const auto& l : capture.lines()) all += l;
      return all;
    };
    EXPECT_NE(joined().find(c.line), std::string::npos) << joined();
    EXPECT_EQ(joined().find("no persisted session"), std::string::npos)
        << "a locked session is no missing one";
    EXPECT_EQ(joined().find("tok\""), std::string::npos) << "the token never reaches the log";
    if (!c.locked) {
      EXPECT_EQ(first_reply, R"({"state":"signed_in","user":{"id":"u1","email":"a@b.c","name":"Ann"}})");
      EXPECT_EQ(store.prompts(), 0);
      EXPECT_TRUE(events.events_named("auth:state").empty());
      continue;
    }
    // Signed out meanwhile, the entry untouched, the desktop's dialog up in the background.
    EXPECT_EQ(first_reply, R"({"state":"signed_out"})");
    EXPECT_EQ(store.get(kService, kAccount), kStored);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (store.open_prompts() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(store.open_prompts(), 1);
    store.answer_prompts(Answer::Unlock);
    while (events.events_named("auth:state").empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    auto sent = events.events_named("auth:state");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.dump(),
              R"({"late":true,"state":"signed_in","user":{"email":"a@b.c","id":"u1","name":"Ann"}})");
    EXPECT_NE(joined().find(" INFO app_lib: session token loaded from keyring"), std::string::npos);
    EXPECT_EQ(session_reply(sessions),
              R"({"state":"signed_in","user":{"id":"u1","email":"a@b.c","name":"Ann"}})");
  }
}

}  // namespace
}  // namespace zz::commands
