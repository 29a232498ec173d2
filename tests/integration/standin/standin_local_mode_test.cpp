// The stand-in's local mode: codes issued per address and accepted once, and real offline recognition of
// speech made by espeak-ng (never a canned text).
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "local_recognizer.hpp"
#include "service_standin.hpp"

namespace zz::standin {
namespace {

std::string wav_header(int rate, int channels, int bits, std::uint32_t data_bytes, std::string extra = "") {
  auto le32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  auto le16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  };
  std::string fmt =
      le16(1) + le16(static_cast<std::uint16_t>(channels)) + le32(static_cast<std::uint32_t>(rate)) +
      le32(static_cast<std::uint32_t>(rate * channels * bits / 8)) +
      le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(static_cast<std::uint16_t>(bits));
  std::string body = "WAVEfmt " + le32(16) + fmt + extra + "data" + le32(data_bytes);
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size() + data_bytes)) + body;
}

TEST(ReadWav, FindsTheDataChunkWhereverItSits) {
  struct Case {
    std::string name;
    std::string wav;
    bool ok;
    std::size_t samples;
  };
  const std::string pcm(640, '\x01');
  const std::string list_chunk = std::string("LIST") + std::string("\x05\0\0\0", 4) + "abcde" + '\0';
  std::vector<Case> cases = {
      {"plain 44-byte header", wav_header(16000, 1, 16, 640) + pcm, true, 640},
      {"an odd-sized chunk before the data", wav_header(16000, 1, 16, 640, list_chunk) + pcm, true, 640},
      {"data cut short", wav_header(16000, 1, 16, 640) + pcm.substr(0, 100), true, 100},
      {"8-bit samples", wav_header(16000, 1, 8, 640) + pcm, false, 0},
      {"not RIFF", "RIFX" + wav_header(16000, 1, 16, 0).substr(4), false, 0},
      {"no data chunk", wav_header(16000, 1, 16, 0).substr(0, 36), false, 0},
  };
  for (const auto& c : cases) {
    auto r = read_wav(c.wav);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r && c.ok) {
      EXPECT_EQ(r->samples.size(), c.samples) << c.name;
      EXPECT_EQ(r->sample_rate, 16000) << c.name;
    }
  }
}

std::string spoken_wav(const std::string& phrase) {
  auto dir = std::filesystem::temp_directory_path() / ("zz-local-mode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto raw = dir / "raw.wav", out = dir / "phrase.wav";
  std::string cmd = "espeak-ng -v en-us+klatt6 -s 150 -w '" + raw.string() + "' '" + phrase + "' && sox '" +
                    raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() + "' pad 0.3 0.3";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove_all(dir);
  return ss.str();
}

class LocalMode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = LocalRecognizer::create(ZZ_POCKETSPHINX_MODEL_DIR);
    ASSERT_TRUE(r) << r.error();
    recognizer_ = std::move(*r);
    StandInOptions o;
    o.issue_codes = true;
    o.accept_any_token = true;
    o.announce_code = [this](const std::string& email, const std::string& code) {
      std::lock_guard lock(mutex_);
      codes_.emplace_back(email, code);
    };
    o.transcriber = [this](std::string_view wav) { return recognizer_->transcribe(wav); };
    auto s = ServiceStandIn::start(o);
    ASSERT_TRUE(s) << s.error();
    standin_ = std::move(*s);
    client_ = std::make_unique<httplib::Client>(standin_->base_url());
    // Recognition is a second or two of work, more on a loaded machine.
    client_->set_read_timeout(60, 0);
    client_->set_write_timeout(60, 0);
  }

  std::unique_ptr<LocalRecognizer> recognizer_;
  std::unique_ptr<ServiceStandIn> standin_;
  std::unique_ptr<httplib::Client> client_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> codes_;
};

TEST_F(LocalMode, AnyAddressSignsInOnceWithTheCodeItWasGiven) {
  auto sent =
      client_->Post(kSendOtpPath, R"({"email":"Someone@Example.org","type":"sign-in"})", "application/json");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  ASSERT_EQ(codes_.size(), 1u);
  EXPECT_EQ(codes_[0].first, "Someone@Example.org");
  const std::string code = codes_[0].second;
  ASSERT_EQ(code.size(), 6u);
  std::string wrong = code;
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);

  auto sign_in = [&](const std::string& otp) {
    return client_->Post(kSignInPath, R"({"email":"someone@example.org","otp":")" + otp + R"("})",
                         "application/json");
  };
  auto refused = sign_in(wrong);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  auto ok = sign_in(code);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_FALSE(ok->get_header_value("set-auth-token").empty());
  auto again = sign_in(code);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400) << "a code signs in only once";
}

TEST_F(LocalMode, TranscriptionIsRecognisedFromTheAudio) {
  auto wav = spoken_wav("hello world this is a dictation test");
  ASSERT_FALSE(wav.empty()) << "espeak-ng or sox failed";
  httplib::Headers h{{"Authorization", "Bearer any"}, {"X-Audio-Duration-Ms", "3000"}};
  auto r = client_->Post(kTranscribePath, h, wav, "audio/wav");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto text = nlohmann::json::parse(r->body).at("text").get<std::string>();
  // A real recogniser on synthetic speech: some of the words, never an exact sentence.
  int hits = 0;
  for (const char* w : {"hello", "world", "dictation"}) hits += text.find(w) != std::string::npos;
  EXPECT_GE(hits, 2) << text;

  auto silence = wav_header(16000, 1, 16, 32000) + std::string(32000, '\0');
  auto quiet = client_->Post(kTranscribePath, h, silence, "audio/wav");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->status, 200);
  EXPECT_EQ(nlohmann::json::parse(quiet->body).at("text"), "") << "silence is not turned into words";
}

// Local mode counts usage from this run's audio (rounded up to whole minutes); without it the fixed 12 of 30.
TEST(LocalModeUsage, CountsTheAudioReceivedInWholeMinutesRoundedUp) {
  for (const bool counting : {true, false}) {
    StandInOptions o;
    o.accept_any_token = true;
    o.count_usage = counting;
    auto s = ServiceStandIn::start(o);
    ASSERT_TRUE(s) << s.error();
    httplib::Client client((*s)->base_url());
    const httplib::Headers h{{"Authorization", "Bearer any"}, {"X-Audio-Duration-Ms", "1"}};
    auto usage = [&] {
      auto r = client.Get(kUsagePath, h);
      return r && r->status == 200 ? nlohmann::json::parse(r->body)["quota"]["minutes_used"].get<int>() : -1;
    };
    // Seconds of 16 kHz mono audio sent in one transcription (a LIST chunk before the data in the second),
    // and the minutes both answers report after it.
    struct Step {
      int seconds;
      std::string extra;
      int minutes;
    };
    const std::string list_chunk = std::string("LIST") + std::string("\x04\0\0\0", 4) + "abcd";
    const std::vector<Step> steps = {{1, "", 1}, {58, list_chunk, 1}, {1, "", 1}, {1, "", 2}, {59, "", 2}};
    EXPECT_EQ(usage(), counting ? 0 : 12);
    for (const auto& step : steps) {
      const auto bytes = static_cast<std::uint32_t>(step.seconds * 32000);
      auto r =
          client.Post(kTranscribePath, h,
                      wav_header(16000, 1, 16, bytes, step.extra) + std::string(bytes, '\0'), "audio/wav");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      const int expected = counting ? step.minutes : 12;
      EXPECT_EQ(nlohmann::json::parse(r->body)["quota"]["minutes_used"], expected) << step.seconds;
      EXPECT_EQ(usage(), expected) << step.seconds;
    }
    // A scripted answer is played as given, counted or not.
    (*s)->script(kUsagePath, {.body = R"({"quota":{"plan":"free","minutes_used":29,"minutes_quota":30,)"
                                      R"("period_resets_at":"r"}})"});
    EXPECT_EQ(usage(), 29);
  }
}

}  // namespace
}  // namespace zz::standin
