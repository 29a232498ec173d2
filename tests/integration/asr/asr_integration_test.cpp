// The transcription client against the loopback stand-in over real sockets (http and https).
#include <gtest/gtest.h>

#include "asr/client.hpp"
#include "asr/wav.hpp"
#include "logging/capture.hpp"
#include "support/standin_fixture.hpp"

namespace zz::asr {
namespace {

using namespace std::chrono_literals;
using standin::kTranscribePath;
using standin::ScriptedReply;
using Clock = std::chrono::steady_clock;

const char* kToken = "tok-secret-4711";
const std::string kResultBody =
    R"({"request_id":"srv-1","text":"hello world","duration_ms":100,"billed_seconds":1,)"
    R"("quota":{"plan":"free","minutes_used":1,"minutes_quota":30,"period_resets_at":"2030-01-01T00:00:00Z"}})";

class TranscribeTest : public testing::StandInFixture {
 protected:
  void SetUp() override {
    StandInFixture::SetUp();
    if (HasFatalFailure()) return;
    server->add_token(kToken);
    auto packed = pcm_to_wav(std::vector<std::uint8_t>(3230 - 1 + 1, 0x11));
    wav = std::move(*packed);
  }

  TranscribeOutcome transcribe(std::string token = kToken, std::string request_id = "rid-1",
                               std::optional<TranscribeOptions> options = std::nullopt) {
    return run([&, token, request_id]() -> runtime::Task<TranscribeOutcome> {
      std::string base = server->base_url();
      std::string t = token;
      std::string id = request_id;
      TranscribeOptions o = options.value_or(fast);
      co_return co_await transcribe_with_retry(*client, std::move(base), std::move(t), wav, std::move(id),
                                               pcm_duration_ms(3230), cancel, o);
    });
  }

  const AsrError::Server& server_error(const TranscribeOutcome& r) {
    static const AsrError::Server none{};
    EXPECT_FALSE(r.has_value());
    if (r || !r.error().is<AsrError::Server>()) {
      ADD_FAILURE() << "not a Server error: " << (r ? std::string("success") : debug_text(r.error()));
      return none;
    }
    return r.error().as<AsrError::Server>();
  }

  std::vector<std::uint8_t> wav;
  net::CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  TranscribeOptions fast{5'000ms, 100ms};
};

TEST_P(TranscribeTest, SendsTheRequestAndReadsTheResult) {
  log::LogCapture capture;
  auto r = transcribe();
  ASSERT_TRUE(r) << debug_text(r.error());
  EXPECT_EQ(r->request_id, "rid-1");  // the stand-in answers with the request's id
  EXPECT_EQ(r->text, "hello from the stand-in");
  EXPECT_EQ(r->duration_ms, 100u);

  auto got = server->requests(kTranscribePath);
  ASSERT_EQ(got.size(), 1u);
  const auto& q = got[0];
  EXPECT_EQ(q.method, "POST");
  // Compared without printing: a token never reaches a log, not even a failing test's.
  EXPECT_TRUE(q.header("Authorization") == std::string("Bearer ") + kToken)
      << "Authorization is not the bearer token";
  EXPECT_EQ(q.header("Content-Type"), "audio/wav");
  EXPECT_EQ(q.header("X-Protocol-Version"), "1");
  EXPECT_EQ(q.header("X-Client-Version"), "1.0.0");
  EXPECT_EQ(q.header("X-Client-Platform"), "windows-x64");
  EXPECT_EQ(q.header("X-Request-Id"), "rid-1");
  EXPECT_EQ(q.header("X-Audio-Duration-Ms"), "100");
  EXPECT_EQ(q.header("User-Agent"), "zeru-zavuz/1.0.0");
  EXPECT_EQ(q.body, std::string(wav.begin(), wav.end()));

  EXPECT_EQ(capture.count(log::Level::Info,
                          "app_lib::asr::client: POST /api/transcribe request_id=\"rid-1\" "
                          "attempt=1 bytes=3274"),
            1u);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_P(TranscribeTest, ServiceRefusalsBecomeServerErrors) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::uint16_t status;
    const char* code;
    const char* message;
    std::optional<std::uint64_t> retry_after;
  };
  const Case cases[] = {
      {"401 empty", {.status = 401, .body = "", .content_type = ""}, 401, "unauthorized", "Unauthorized", {}},
      {"402 body",
       {.status = 402,
        .body = R"({"request_id":"s","error":"payment_required","message":"Out of minutes",)"
                R"("details":{"upgrade_path":"pro_or_max"}})"},
       402,
       "payment_required",
       "Out of minutes",
       {}},
      {"429 header",
       {.status = 429,
        .headers = {{"Retry-After", "30"}},
        .body = R"({"error":"rate_limited","message":"m"})"},
       429,
       "rate_limited",
       "m",
       30},
      {"429 body wins",
       {.status = 429,
        .headers = {{"Retry-After", "30"}},
        .body = R"({"error":"rate_limited","message":"m","retry_after_seconds":10})"},
       429,
       "rate_limited",
       "m",
       10},
      {"429 html +7",
       {.status = 429, .headers = {{"Retry-After", "+7"}}, .body = "<html>", .content_type = "text/html"},
       429,
       "rate_limited",
       "Too Many Requests",
       7},
      {"429 date",
       {.status = 429,
        .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
        .body = "",
        .content_type = ""},
       429,
       "rate_limited",
       "Too Many Requests",
       {}},
      {"500 internal",
       {.status = 500, .body = R"({"error":"internal_error","message":"boom"})"},
       500,
       "internal_error",
       "boom",
       {}},
      {"500 no message",
       {.status = 500, .body = R"({"error":"asr_timeout"})"},
       500,
       "internal_error",
       "Internal Server Error",
       {}},
      {"599 empty",
       {.status = 599, .body = "", .content_type = ""},
       599,
       "internal_error",
       "unknown error",
       {}},
  };
  for (const auto& c : cases) {
    server->clear();
    server->add_token(kToken);
    server->script(kTranscribePath, c.reply);
    auto r = transcribe();
    const auto& s = server_error(r);
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.body.error, c.code) << c.what;
    EXPECT_EQ(s.body.message, c.message) << c.what;
    EXPECT_EQ(s.body.retry_after_seconds, c.retry_after) << c.what;
    EXPECT_EQ(server->requests(kTranscribePath).size(), 1u) << c.what << ": never retried";
  }
}

TEST_P(TranscribeTest, DetailsPassThroughAndTheBuiltErrorCarriesTheRequestId) {
  server->script(kTranscribePath, {.status = 402,
                                   .body = R"({"error":"payment_required","message":"m","details":)"
                                           R"({"upgrade_path":"max","period_resets_at":"x"}})"});
  auto r = transcribe();
  EXPECT_EQ(server_error(r).body.details.dump(), R"({"period_resets_at":"x","upgrade_path":"max"})");
  server->script(kTranscribePath, {.status = 403, .body = "nope", .content_type = "text/plain"});
  auto built = transcribe();
  EXPECT_EQ(
      debug_text(built.error()),
      "Server { status: 403, body: ApiError { request_id: Some(\"rid-1\"), error: \"forbidden\", message: "
      "\"Forbidden\", retry_after_seconds: None, details: Null, quota: None } }");
}

TEST_P(TranscribeTest, UpstreamFailureIsRetriedOnceWithTheSameRequestId) {
  log::LogCapture capture;
  server->script(kTranscribePath,
                 {.status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"});
  auto r = transcribe();
  ASSERT_TRUE(r) << debug_text(r.error());
  auto got = server->requests(kTranscribePath);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("X-Request-Id"), "rid-1");
  EXPECT_EQ(got[1].header("X-Request-Id"), "rid-1");
  EXPECT_GE(got[1].at - got[0].at, fast.retry_pause);
  EXPECT_EQ(capture.count(log::Level::Warn,
                          "app_lib::asr::client: transcribe upstream 502 \u2014 retrying once after 100ms "
                          "request_id=\"rid-1\" error=\"asr_upstream_error\""),
            1u);
  EXPECT_EQ(capture.count(log::Level::Info,
                          "app_lib::asr::client: POST /api/transcribe request_id=\"rid-1\" "
                          "attempt=2 bytes=3274"),
            1u);
}

TEST_P(TranscribeTest, RetriesStopAfterTheSecondAttempt) {
  server->script(kTranscribePath, {.status = 504, .body = ""});
  server->script(kTranscribePath, {.status = 504, .body = ""});
  server->script(kTranscribePath, {.status = 200, .body = kResultBody});
  auto r = transcribe();
  EXPECT_EQ(server_error(r).status, 504);
  EXPECT_EQ(server_error(r).body.error, "asr_timeout");
  EXPECT_EQ(server->requests(kTranscribePath).size(), 2u);

  server->clear();
  server->add_token(kToken);
  server->script(kTranscribePath, {.status = 500, .body = R"({"error":"asr_upstream_error","message":"m"})"});
  EXPECT_TRUE(transcribe()) << "a retryable code is retried whatever the status";
  EXPECT_EQ(server->requests(kTranscribePath).size(), 2u);
}

TEST_P(TranscribeTest, TheLibrarysReSendCountsAsTheSecondRequest) {
  // The 502 leaves its connection open; the retry goes out on it and the server closes it unanswered. The
  // library would send the retry once more on a fresh connection: a third request, and the 200 behind it.
  server->script(kTranscribePath, {.status = 502, .body = "{}"});
  server->script(kTranscribePath, {.drop = ScriptedReply::Drop::BeforeHead});
  server->script(kTranscribePath, {.status = 200, .body = kResultBody});
  auto r = transcribe();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<AsrError::Network>()) << debug_text(r.error());
  EXPECT_EQ(server->requests(kTranscribePath).size(), 2u);
}

TEST_P(TranscribeTest, MalformedSuccessBodyIsABadResponse) {
  const char* bodies[] = {
      R"({"request_id":"r","text":"t","duration_ms":1,"billed_seconds":1})", "", "{not json",
      R"({"request_id":"r","text":"t","text":"t","duration_ms":1,"billed_seconds":1,"quota":null})"};
  for (const char* body : bodies) {
    server->script(kTranscribePath, {.status = 200, .body = body});
    auto r = transcribe();
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<AsrError::BadResponse>()) << debug_text(r.error());
    EXPECT_EQ(r.error().as<AsrError::BadResponse>().text, "decode 200 body: error decoding response body");
  }
  server->script(kTranscribePath, {.status = 200, .body = kResultBody, .drop = ScriptedReply::Drop::InBody});
  auto cut = transcribe();
  ASSERT_FALSE(cut);
  ASSERT_TRUE(cut.error().is<AsrError::BadResponse>()) << debug_text(cut.error());
  EXPECT_TRUE(cut.error().as<AsrError::BadResponse>().text.starts_with("decode 200 body: "));
}

TEST_P(TranscribeTest, AStalledHeadIsCancelledPromptly) {
  server->script(kTranscribePath, {.status = 200, .body = kResultBody, .delay_before_head = 20s});
  Clock::time_point raised;
  std::thread canceller([&] {
    // Raised once the request waits for its head (not while the connection is still being made).
    const auto end = Clock::now() + 20s;
    while (server->requests().empty() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    raised = Clock::now();
    cancel->store(true);
  });
  auto r = transcribe();
  auto seen = Clock::now();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<AsrError::Cancelled>()) << debug_text(r.error());
  // The flag is read every 100 ms; the bound here is generous for a loaded machine.
  EXPECT_LT(seen - raised, 1s);
}

TEST_P(TranscribeTest, AFlagRaisedBeforehandSendsNothing) {
  log::LogCapture capture;
  cancel->store(true);
  auto r = transcribe();
  ASSERT_FALSE(r);
  EXPECT_EQ(debug_text(r.error()), "Cancelled");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(capture.count(log::Level::Info,
                          "app_lib::asr::client: POST /api/transcribe request_id=\"rid-1\" "
                          "attempt=1 bytes=3274"),
            1u);
}

TEST_P(TranscribeTest, AfterTheHeadTheFlagIsNoLongerRead) {
  server->script(kTranscribePath, {.status = 200, .body = kResultBody, .stall_body_after = 10});
  std::thread t([&] {
    while (server->requests().empty()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // the head is out, the body is held back
    cancel->store(true);
    std::this_thread::sleep_for(300ms);
    server->release_stalls();
  });
  auto r = transcribe();
  t.join();
  EXPECT_TRUE(r) << debug_text(r.error());
}

TEST_P(TranscribeTest, CancelDuringTheRetryPauseMakesNoSecondRequest) {
  server->script(kTranscribePath, {.status = 502, .body = ""});
  std::thread t([&] {
    while (server->requests().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    cancel->store(true);
  });
  auto r = transcribe("tok-secret-4711", "rid-1", TranscribeOptions{5'000ms, 500ms});
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<AsrError::Cancelled>());
  EXPECT_EQ(server->requests(kTranscribePath).size(), 1u);
}

TEST_P(TranscribeTest, TransportFailuresAreNetworkErrorsAndNotRetried) {
  server->script(kTranscribePath, {.drop = ScriptedReply::Drop::BeforeHead});
  auto dropped = transcribe();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().is<AsrError::Network>()) << debug_text(dropped.error());
  EXPECT_EQ(server->requests(kTranscribePath).size(), 1u);

  server->script(kTranscribePath, {.status = 200, .body = kResultBody, .delay_before_head = 5s});
  auto slow = transcribe("tok-secret-4711", "rid-1", TranscribeOptions{300ms, 100ms});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is<AsrError::Network>()) << debug_text(slow.error());
}

TEST_P(TranscribeTest, RefusedConnectionIsANetworkError) {
  int port = closed_port();
  auto r = run([&]() -> runtime::Task<TranscribeOutcome> {
    std::string base =
        (GetParam() == testing::Transport::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
        std::to_string(port);
    std::string token = kToken;
    std::string id = "rid-1";
    co_return co_await transcribe_with_retry(*client, std::move(base), std::move(token), wav, std::move(id),
                                             100, cancel, fast);
  });
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<AsrError::Network>()) << debug_text(r.error());
  EXPECT_EQ(r.error().as<AsrError::Network>().text.find(kToken), std::string::npos);
}

TEST_P(TranscribeTest, ATokenThatCannotBeAHeaderIsRefusedBeforeSending) {
  auto r = transcribe(std::string("tok\x01secret"));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<AsrError::Network>()) << debug_text(r.error());
  EXPECT_EQ(r.error().as<AsrError::Network>().text.find("secret"), std::string::npos);
  EXPECT_TRUE(server->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, TranscribeTest,
                         ::testing::Values(testing::Transport::Http, testing::Transport::Https),
                         testing::transport_name);

}  // namespace
}  // namespace zz::asr
