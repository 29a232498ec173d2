// The recording lifecycle against the service stand-in on loopback, with a scripted capture, the fake
// clipboard and keys, the fake tray and pill, and a real history database: the order of events, tray and pill
// changes and paste steps for one dictation, every failure, cancels in each phase, the soft cap, and
// overlapping recordings.
#include "recording/recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "asr/wav.hpp"
#include "auth/session_json.hpp"
#include "auth/session_store.hpp"
#include "hotkey/escape_shortcut.hpp"
#include "logging/capture.hpp"
#include "output/clipboard_paste.hpp"
#include "platform/fake/fake_app_dirs.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"
#include "platform/fake/fake_key_injector.hpp"
#include "platform/fake/fake_op_log.hpp"
#include "recording/events.hpp"
#include "service_standin.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "storage/db.hpp"
#include "support/temp_dir.hpp"

namespace zz::recording {
namespace {

using namespace std::chrono_literals;
using platform::fake::OpLog;

// Events go into the shared operation log ("event recording:state recording"), with their payloads kept.
class LoggedEvents final : public platform::EventSink {
 public:
  explicit LoggedEvents(std::shared_ptr<OpLog> log) : log_(std::move(log)) {}
  Result<void> emit(const std::string& event, const nlohmann::json& payload) override {
    std::string what = "event " + event;
    if (event == platform::event::kRecordingState) what += " " + payload.at("state").get<std::string>();
    if (event == platform::event::kTranscriptionError) what += " " + payload.at("code").get<std::string>();
    if (event != platform::event::kAudioVolume) log_->add(what);
    std::lock_guard lock(mutex_);
    payloads_.emplace_back(event, payload);
    return {};
  }
  std::vector<nlohmann::json> named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (auto& [n, p] : payloads_)
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  std::shared_ptr<OpLog> log_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> payloads_;
};

class LoggedIndicators final : public Indicators {
 public:
  explicit LoggedIndicators(std::shared_ptr<OpLog> log) : log_(std::move(log)) {}
  void set_tray_state(Tray s, std::uint64_t id) override {
    const char* name = s == Tray::Idle ? "idle" : s == Tray::Recording ? "recording" : "recognizing";
    log_->add(fmt::format("tray {} #{}", name, id));
  }
  void show_pill(std::uint64_t id) override { log_->add(fmt::format("pill show #{}", id)); }
  void hide_pill(std::uint64_t id) override { log_->add(fmt::format("pill hide #{}", id)); }

 private:
  std::shared_ptr<OpLog> log_;
};

// Plays a capture thread: opens after a delay (or fails, or ends without a word), then delivers its chunks
// and waits for the stop.
struct CaptureScript {
  std::chrono::milliseconds open_delay{0};
  std::optional<std::string> failure;
  bool exit_without_init = false;
  std::vector<audio::PcmBytes> chunks;
};

class ScriptedCapture {
 public:
  void next(CaptureScript s) {
    std::lock_guard lock(m_);
    scripts_.push_back(std::move(s));
  }
  // Captures that have opened and not been stopped yet.
  int running() const { return running_->load(); }
  // The same once the count reached `expected` or 2 s passed: a stop reaches the capture thread
  // asynchronously, after the call that sent it has returned.
  int running_once_settled(int expected) const {
    for (int i = 0; i < 200 && running() != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running();
  }

  CaptureSpawner spawner() {
    return [this](std::shared_ptr<platform::AudioInput>, std::optional<std::string> device,
                  audio::CaptureChannels ch) -> Result<void> {
      CaptureScript s;
      {
        std::lock_guard lock(m_);
        devices_.push_back(device);
        if (!scripts_.empty()) {
          s = std::move(scripts_.front());
          scripts_.erase(scripts_.begin());
        }
      }
      std::thread([s = std::move(s), ch = std::move(ch), running = running_]() mutable {
        std::this_thread::sleep_for(s.open_delay);
        if (s.exit_without_init) return;
        if (s.failure) {
          ch.init_tx.send(fail(*s.failure));
          return;
        }
        running->fetch_add(1);
        ch.init_tx.send(audio::CaptureInit{});
        for (auto& c : s.chunks) {
          (void)ch.level_tx.send(0.25f);
          (void)ch.chunk_tx.send(std::move(c));
        }
        ch.stop_rx.wait();
        running->fetch_sub(1);
      }).detach();
      return {};
    };
  }

 private:
  mutable std::mutex m_;
  std::vector<CaptureScript> scripts_;
  std::vector<std::optional<std::string>> devices_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

// `n` chunks of 100 ms of a 440 Hz tone at `amplitude`.
std::vector<audio::PcmBytes> tone(int n, double amplitude = 1000) {
  std::vector<audio::PcmBytes> out;
  int t = 0;
  for (int c = 0; c < n; ++c) {
    audio::PcmBytes chunk(3200);
    for (int i = 0; i < 1600; ++i, ++t) {
      auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440 * t / 16000.0)));
      chunk[2 * i] = static_cast<std::uint8_t>(s & 0xff);
      chunk[2 * i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xff);
    }
    out.push_back(std::move(chunk));
  }
  return out;
}

double rms_of_wav_samples(const std::string& wav) {
  double sum = 0;
  std::size_t n = (wav.size() - 44) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[44 + 2 * i]) |
                                       (static_cast<std::uint8_t>(wav[45 + 2 * i]) << 8));
    sum += double(s) * s;
  }
  return std::sqrt(sum / double(n));
}

// Whether some record's text contains `text`.
bool logged(const log::LogCapture& logs, std::string_view text) {
  for (const auto& r : logs.records())
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = standin::ServiceStandIn::start({});
    ASSERT_TRUE(s) << s.error();
    standin = std::move(*s);
    auto st = state::build_app_state();
    ASSERT_TRUE(st) << st.error();
    app = *st;
    sessions = std::make_unique<auth::SessionStore>(app->auth_session, credentials);
    keys.on_paste_keystroke([this] { clipboard.fetch_by_target(); });
    clipboard.set_by_other(std::string("user's text"));
    platform::fake::FakeAppDirs dirs(dir.path());
    auto db = storage::open_history_db(dirs);
    ASSERT_TRUE(db) << db.error();
    history = std::move(*db);
    make_recorder({});
    sign_in();
  }

  // Whatever a case left running is thrown away and its tasks end before the runtime goes.
  void TearDown() override {
    if (recorder)
      (void)runtime::block_on(
          rt, [this] { return recorder->cancel(); }, 10s);
    for (int i = 0; i < 200 && capture.running() > 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
  }

  void make_recorder(RecorderTimings timings) {
    timings.transcribe.retry_pause = 50ms;
    recorder = std::make_unique<Recorder>(RecorderDeps{
        .state = *app,
        .hotkey = hotkey,
        .unregister_esc_shortcut = [this] { escape.unregister_esc_shortcut(); },
        .events = events,
        .indicators = indicators,
        .runtime = rt,
        .sessions = *sessions,
        .paste = paste,
        .audio = nullptr,
        .service_base_url = standin->base_url(),
        .history = [this] { return history; },
        .spawn_capture = capture.spawner(),
        .timings = timings,
    });
  }

  void sign_in() {
    token = "zzs_test_token";
    standin->add_token(token);
    auto saved = runtime::block_on(rt, sessions->save(token, {"usr_1", "a@b.c", ""}), 10s);
    ASSERT_TRUE(saved && *saved);
  }

  template <class F>
  auto run(F f) {
    auto r = runtime::block_on(rt, std::move(f), 30s);
    EXPECT_TRUE(r.has_value()) << "the task did not end";
    return std::move(*r);
  }
  Result<Started> start() {
    return run([this] { return recorder->start(); });
  }
  StopOutcome stop() {
    return run([this] { return recorder->stop(); });
  }
  Result<void> cancel() {
    return run([this] { return recorder->cancel(); });
  }

  std::vector<std::string> ops() { return log->names(); }
  std::vector<std::string> ops_without_clipboard_and_keys() {
    std::vector<std::string> out;
    for (auto& o : log->names())
      if (o.starts_with("event") || o.starts_with("tray") || o.starts_with("pill")) out.push_back(o);
    return out;
  }
  std::vector<std::string> history_texts() {
    auto page = storage::query_history_page(*history, 0, std::nullopt);
    std::vector<std::string> out;
    if (page)
      for (auto& r : *page) out.push_back(r.text);
    return out;
  }

  testing::TempDir dir;
  runtime::Runtime rt{2};
  std::shared_ptr<OpLog> log = std::make_shared<OpLog>();
  platform::fake::FakeClipboard clipboard{log};
  platform::fake::FakeKeyInjector keys{log};
  output::ClipboardPaste paste{clipboard, keys};
  LoggedEvents events{log};
  LoggedIndicators indicators{log};
  platform::fake::FakeGlobalShortcuts shortcuts;
  platform::fake::FakeCredentialStore credentials;
  state::HotkeyManager hotkey;
  hotkey::EscapeShortcut escape{hotkey, shortcuts};
  std::shared_ptr<state::AppState> app;
  std::unique_ptr<auth::SessionStore> sessions;
  std::shared_ptr<storage::HistoryDb> history;
  std::unique_ptr<standin::ServiceStandIn> standin;
  ScriptedCapture capture;
  std::unique_ptr<Recorder> recorder;
  std::string token;
};

TEST_F(RecorderTest, OneDictationFromStartToDone) {
  log::LogCapture logs;
  capture.next({.chunks = tone(10, 1000)});
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->stored);
  const auto id = started->id;
  auto text = stop();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello from the stand-in");

  // Everything the user sees, in order; the tray goes idle as soon as the request ends, before the paste.
  const auto tag = fmt::format("#{}", id);
  EXPECT_EQ(ops_without_clipboard_and_keys(),
            (std::vector<std::string>{"event recording:state recording", "tray recording " + tag,
                                      "pill show " + tag, "pill hide " + tag, "tray recognizing " + tag,
                                      "event recording:state recognizing", "tray idle " + tag,
                                      "event transcription:result", "event recording:state done"}));
  // The text was pasted and the user's clipboard put back, all before the result was announced.
  auto all = ops();
  auto at = [&](const std::string& what) { return std::find(all.begin(), all.end(), what) - all.begin(); };
  EXPECT_LT(at("clipboard.write_text hello from the stand-in"), at("event transcription:result"));
  EXPECT_LT(at("clipboard.write_text user's text"), at("event transcription:result"));
  EXPECT_EQ(clipboard.text(), "user's text");
  EXPECT_EQ(history_texts(), std::vector<std::string>{"hello from the stand-in"});
  EXPECT_TRUE(logged(logs, "capture init ready in"));
  EXPECT_TRUE(logged(logs, "recording started"));
  EXPECT_TRUE(logged(logs, "recording stopped, awaiting transcribe response"));

  // The service received the captured audio: its length, evened out to the target loudness.
  auto reqs = standin->requests("/api/transcribe");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body.size(), 44u + 10 * 3200);
  EXPECT_EQ(reqs[0].header("X-Audio-Duration-Ms"), "1000");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);
  EXPECT_NEAR(rms_of_wav_samples(reqs[0].body), 5190, 60);
  auto result = events.named(platform::event::kTranscriptionResult);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["text"], "hello from the stand-in");
  EXPECT_EQ(events.named(platform::event::kAudioVolume).size(), 10u);
}

TEST_F(RecorderTest, StartFailuresTellTheUserAndEndIdle) {
  struct Case {
    const char* name;
    CaptureScript script;
    std::string error;
    std::optional<std::string> code;
  };
  std::vector<Case> cases = {
      {"no device", {.failure = "NO_MICROPHONE"}, "NO_MICROPHONE", "no_microphone"},
      {"refused",
       {.failure = "Access Is Denied. (0x80070005)"},
       "Access Is Denied. (0x80070005)",
       "mic_permission_denied"},
      {"refused by the sound server", {.failure = "Access denied"}, "Access denied", "mic_permission_denied"},
      {"device gone",
       {.failure = "audio device not found: usb mic"},
       "audio device not found: usb mic",
       "audio_error"},
      {"thread ended", {.exit_without_init = true}, "audio capture thread exited unexpectedly", std::nullopt},
  };
  for (auto& c : cases) {
    log->clear();
    capture.next(c.script);
    auto r = start();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    auto seen = ops_without_clipboard_and_keys();
    std::vector<std::string> want{"event recording:state recording"};
    auto id = seen.size() > 1 ? seen[1].substr(seen[1].find('#')) : "";
    want.push_back("tray recording " + id);
    want.push_back("pill show " + id);
    if (c.code) want.push_back("event transcription:error " + *c.code);
    want.insert(want.end(), {"event recording:state idle", "tray idle " + id, "pill hide " + id});
    EXPECT_EQ(seen, want) << c.name;
    EXPECT_FALSE(recorder->held_recording()) << c.name;
    if (c.code == "mic_permission_denied") {
      // A Linux user is sent to the desktop's sound settings, not to a Windows page.
      const auto message =
          events.named(platform::event::kTranscriptionError).back()["message"].get<std::string>();
      EXPECT_NE(message.find("sound settings"), std::string::npos) << message;
      EXPECT_EQ(message.find("Windows"), std::string::npos) << message;
    }
  }
  for (auto& o : ops()) EXPECT_FALSE(o.starts_with("clipboard.read")) << "read before the microphone opened";
}

TEST_F(RecorderTest, StartWithoutSessionOrWhileRecording) {
  capture.next({.chunks = tone(3)});
  ASSERT_TRUE(start());
  log->clear();
  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already recording");
  EXPECT_TRUE(ops_without_clipboard_and_keys().empty()) << "no event, tray or pill change";
  ASSERT_TRUE(cancel());

  ASSERT_TRUE(runtime::block_on(rt, sessions->clear(), 10s));
  log->clear();
  auto signed_out = start();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "UNAUTHORIZED");
  EXPECT_EQ(ops(), std::vector<std::string>{"event transcription:error unauthorized"});
  EXPECT_EQ(events.named(platform::event::kTranscriptionError).back(),
            (nlohmann::json{{"code", "unauthorized"}, {"message", "Please sign in to start recording."}}));
}

// The stored session was in a locked keyring at the start; another program's dialog unlocked it since: the
// next hotkey start reads it (never raising the dialog itself), announces it and records.
TEST_F(RecorderTest, AStartReadsASessionWhoseKeyringWasUnlockedSinceTheStart) {
  ASSERT_TRUE(runtime::block_on(rt, sessions->clear(), 10s));
  credentials.put(std::string(auth::kCredentialService), std::string(auth::kCredentialAccount),
                  R"({"token":")" + token + R"(","user":{"id":"usr_1","email":"a@b.c","name":""}})");
  credentials.set_locked(true);
  sessions->on_late_load([this](const auth::UserInfo& u) {
    (void)events.emit(platform::event::kAuthState, auth::signed_in_payload(u));
  });
  ASSERT_FALSE(sessions->load());

  log->clear();
  auto locked = start();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "UNAUTHORIZED");
  EXPECT_EQ(ops(), std::vector<std::string>{"event transcription:error unauthorized"});
  EXPECT_EQ(credentials.prompts(), 0) << "a start never raises the unlock dialog";

  credentials.set_locked(false);
  log->clear();
  capture.next({.chunks = tone(10, 1000)});
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const auto seen = ops_without_clipboard_and_keys();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "event auth:state");
  EXPECT_EQ(seen[1], "event recording:state recording");
  EXPECT_EQ(events.named(platform::event::kAuthState).back()["state"], "signed_in");
  auto text = stop();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(standin->requests(standin::kTranscribePath).size(), 1u) << "sent with the loaded session";
}

TEST_F(RecorderTest, CaptureThatDoesNotOpenInTimeIsAbandonedAndReleasedLater) {
  RecorderTimings t;
  t.capture_open_limit = 200ms;
  make_recorder(t);
  capture.next({.open_delay = 600ms, .chunks = tone(2)});
  auto r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "audio capture did not open within 5 s");
  auto err = events.named(platform::event::kTranscriptionError);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0]["code"], "audio_error");
  // When the device finally opens, its capture is stopped at once.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(capture.running(), 0);
}

TEST_F(RecorderTest, StopFailuresBeforeAndAfterTheRequest) {
  log->clear();
  auto nothing = stop();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "not currently recording");
  EXPECT_TRUE(ops().empty());

  // No audio at all: idle first, then the error; the clipboard is not written back (nothing was pasted).
  capture.next({.chunks = {}});
  auto s = start();
  ASSERT_TRUE(s);
  log->clear();
  auto empty = stop();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "audio_empty");
  const auto tag = fmt::format("#{}", s->id);
  EXPECT_EQ(ops_without_clipboard_and_keys(),
            (std::vector<std::string>{
                "pill hide " + tag, "tray recognizing " + tag, "event recording:state recognizing",
                "tray idle " + tag, "event recording:state idle", "event transcription:error audio_empty"}));
  for (auto& o : ops()) EXPECT_FALSE(o.starts_with("clipboard.write")) << o;
  EXPECT_TRUE(standin->requests("/api/transcribe").empty());
}

TEST_F(RecorderTest, ServiceRefusalsBecomeErrorEvents) {
  struct Case {
    const char* name;
    standin::ScriptedReply reply;
    nlohmann::json payload;
    bool signs_out;
  };
  std::vector<Case> cases = {
      {"rate limited",
       {.status = 429, .body = R"({"error":"rate_limited","message":"Slow down","retry_after_seconds":30})"},
       {{"code", "rate_limited"},
        {"details", nullptr},
        {"message", "Slow down"},
        {"retry_after_seconds", 30}},
       false},
      {"payment with details",
       {.status = 402, .body = R"({"error":"payment_required","message":"Pay","details":{"plan":"free"}})"},
       {{"code", "payment_required"}, {"details", {{"plan", "free"}}}, {"message", "Pay"}},
       false},
      {"expired session",
       {.status = 401, .body = R"({"error":"unauthorized","message":"Invalid or expired session"})"},
       {{"code", "unauthorized"}, {"details", nullptr}, {"message", "Invalid or expired session"}},
       true},
  };
  for (auto& c : cases) {
    sign_in();
    log->clear();
    standin->script("/api/transcribe", c.reply);
    capture.next({.chunks = tone(5)});
    ASSERT_TRUE(start()) << c.name;
    auto r = stop();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("Server {")) << r.error();
    auto err = events.named(platform::event::kTranscriptionError);
    ASSERT_FALSE(err.empty()) << c.name;
    EXPECT_EQ(err.back(), c.payload) << c.name;
    auto names = ops_without_clipboard_and_keys();
    auto tail = std::vector<std::string>(names.end() - (c.signs_out ? 3 : 2), names.end());
    std::vector<std::string> want;
    if (c.signs_out) want.push_back("event auth:state");
    want.push_back("event transcription:error " + c.payload["code"].get<std::string>());
    want.push_back("event recording:state idle");
    EXPECT_EQ(tail, want) << c.name;
    EXPECT_EQ(sessions->token().has_value(), !c.signs_out) << c.name;
    EXPECT_EQ(clipboard.text(), "user's text") << c.name;
  }
  EXPECT_TRUE(history_texts().empty());
}

TEST_F(RecorderTest, UnreachableServiceIsANetworkError) {
  standin->stop();
  capture.next({.chunks = tone(4)});
  ASSERT_TRUE(start());
  auto r = stop();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Network(")) << r.error();
  auto err = events.named(platform::event::kTranscriptionError);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0]["code"], "network_error");
  EXPECT_EQ(err[0]["message"], "Network error. Please check your connection.");
  EXPECT_TRUE(err[0]["details"].contains("raw"));
  EXPECT_TRUE(sessions->token().has_value());
}

TEST_F(RecorderTest, CancelWhileCapturingThrowsTheAudioAway) {
  log::LogCapture logs;
  hotkey.is_recording().store(true);
  capture.next({.chunks = tone(5)});
  auto s = start();
  ASSERT_TRUE(s);
  log->clear();
  ASSERT_TRUE(cancel());
  const auto tag = fmt::format("#{}", s->id);
  EXPECT_EQ(ops_without_clipboard_and_keys(),
            (std::vector<std::string>{"event recording:state idle", "tray idle " + tag, "pill hide " + tag}));
  for (auto& o : ops()) EXPECT_FALSE(o.starts_with("clipboard.write")) << "nothing was pasted: " << o;
  EXPECT_FALSE(hotkey.is_recording().load());
  EXPECT_TRUE(logged(logs, "recording cancelled"));
  EXPECT_EQ(capture.running_once_settled(0), 0);
  auto after = stop();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "not currently recording");
  EXPECT_TRUE(standin->requests("/api/transcribe").empty());
  EXPECT_TRUE(history_texts().empty());

  // With nothing running: only the flag and the log line.
  log->clear();
  ASSERT_TRUE(cancel());
  EXPECT_TRUE(ops().empty());
  EXPECT_TRUE(logged(logs, "cancel signal raised against in-flight transcribe"));
}

TEST_F(RecorderTest, CancelWhileTranscribingDropsTheRequest) {
  standin->script("/api/transcribe", {.body = "{}", .delay_before_head = 5000ms});
  capture.next({.chunks = tone(5)});
  ASSERT_TRUE(start());
  auto stopping = rt.spawn([this] { return recorder->stop(); });
  for (int i = 0; i < 200 && standin->requests("/api/transcribe").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(standin->requests("/api/transcribe").size(), 1u);
  log->clear();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel());
  auto r = stopping.wait_blocking(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "the request is dropped, not waited for";
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), "Cancelled");
  auto names = ops_without_clipboard_and_keys();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "event recording:state idle");
  EXPECT_TRUE(events.named(platform::event::kTranscriptionError).empty());
  EXPECT_TRUE(events.named(platform::event::kTranscriptionResult).empty());
  EXPECT_EQ(clipboard.text(), "user's text");
}

TEST_F(RecorderTest, SoftCapStopsAndDeliversTheRecording) {
  log::LogCapture logs;
  RecorderTimings t;
  t.soft_cap = 300ms;
  make_recorder(t);
  hotkey.is_recording().store(true);
  ASSERT_TRUE(shortcuts.register_shortcut(hotkey::kEscapeShortcut));
  capture.next({.chunks = tone(5)});
  ASSERT_TRUE(start());
  for (int i = 0; i < 300 && events.named(platform::event::kTranscriptionResult).empty(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(events.named(platform::event::kTranscriptionResult).size(), 1u);
  EXPECT_TRUE(logged(logs, "recording reached 5-minute soft cap \xe2\x80\x94 auto-stopping"));
  EXPECT_FALSE(hotkey.is_recording().load());
  EXPECT_FALSE(shortcuts.is_registered(hotkey::kEscapeShortcut));
  EXPECT_EQ(history_texts().size(), 1u);
}

TEST_F(RecorderTest, StoppedRecordingNeverMeetsItsSoftCap) {
  log::LogCapture logs;
  RecorderTimings t;
  t.soft_cap = 1500ms;
  make_recorder(t);
  capture.next({.chunks = tone(3)});
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  // A newer recording is running when the older one's cap would have fired: it is left alone.
  std::this_thread::sleep_for(700ms);
  capture.next({.chunks = tone(3)});
  ASSERT_TRUE(start());
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(logged(logs, "soft cap"));
  EXPECT_TRUE(recorder->held_recording().has_value());
}

TEST_F(RecorderTest, TwoStopsAtOnceTakeTheRecordingOnce) {
  capture.next({.chunks = tone(5)});
  ASSERT_TRUE(start());
  auto a = rt.spawn([this] { return recorder->stop(); });
  auto b = rt.spawn([this] { return recorder->stop(); });
  auto ra = a.wait_blocking(30s), rb = b.wait_blocking(30s);
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(ra->has_value(), rb->has_value());
  auto& lost = ra->has_value() ? *rb : *ra;
  EXPECT_EQ(lost.error(), "not currently recording");
  EXPECT_EQ(standin->requests("/api/transcribe").size(), 1u);
}

TEST_F(RecorderTest, NewRecordingWhileThePreviousIsTranscribed) {
  // The first answer is slow; a second recording starts and is cancelled meanwhile: the first dictation is
  // still delivered, pasted before the second recording's clipboard snapshot is put back.
  standin->script("/api/transcribe", {.body = R"({"request_id":"r1","text":"first words","duration_ms":500,
      "billed_seconds":1,"quota":{"plan":"free","minutes_used":1,"minutes_quota":30,"period_resets_at":"x"}})",
                                      .delay_before_head = 800ms});
  capture.next({.chunks = tone(5)});
  auto first = start();
  ASSERT_TRUE(first);
  auto first_stop = rt.spawn([this] { return recorder->stop(); });
  for (int i = 0; i < 200 && standin->requests("/api/transcribe").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  capture.next({.chunks = tone(5)});
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_GT(second->id, first->id);
  ASSERT_TRUE(cancel());
  auto r = first_stop.wait_blocking(30s);
  ASSERT_TRUE(r && *r) << (r && !*r ? r->error() : "");
  EXPECT_EQ(**r, "first words");
  EXPECT_EQ(history_texts(), std::vector<std::string>{"first words"});
  EXPECT_EQ(clipboard.text(), "user's text");
  // The first recording's late idle tray state carries its own id, so the tray can drop it.
  auto names = ops();
  EXPECT_NE(std::find(names.begin(), names.end(), fmt::format("tray idle #{}", first->id)), names.end());
}

TEST_F(RecorderTest, NulCharactersInTheTranscriptAreDroppedEverywhereAlike) {
  // A NUL would end the pasted text early (C strings) while the history kept all of it: every consumer
  // gets the same text, without the NULs.
  standin->script("/api/transcribe",
                  {.body = R"({"request_id":"r","text":"\u0000before\u0000\u0000after\u0000",
      "duration_ms":500,"billed_seconds":1,"quota":{"plan":"free","minutes_used":1,"minutes_quota":30,
      "period_resets_at":"x"}})"});
  capture.next({.chunks = tone(5)});
  ASSERT_TRUE(start());
  auto text = stop();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "beforeafter") << "the stop's result (the hotkey logs its length)";
  auto names = ops();
  EXPECT_NE(std::find(names.begin(), names.end(), "clipboard.write_text beforeafter"), names.end())
      << "the pasted text";
  auto result = events.named(platform::event::kTranscriptionResult);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["text"], "beforeafter");
  EXPECT_EQ(history_texts(), std::vector<std::string>{"beforeafter"});
}

TEST_F(RecorderTest, OverlappingStartsKeepTheOneThatBeganLast) {
  // The first start's microphone opens after the second's: the second is stored, the first gives way.
  capture.next({.open_delay = 400ms, .chunks = tone(3)});
  capture.next({.open_delay = 50ms, .chunks = tone(3)});
  auto a = rt.spawn([this] { return recorder->start(); });
  std::this_thread::sleep_for(20ms);
  auto b = rt.spawn([this] { return recorder->start(); });
  auto ra = a.wait_blocking(10s), rb = b.wait_blocking(10s);
  ASSERT_TRUE(ra && rb);
  ASSERT_TRUE(*rb) << rb->error();
  ASSERT_FALSE(*ra);
  EXPECT_EQ(ra->error(), "superseded by a newer recording");
  EXPECT_EQ(recorder->held_recording(), (*rb)->id);
  EXPECT_EQ(capture.running_once_settled(1), 1) << "the superseded capture is stopped";

  // The other way round: the earlier start stores first and is then replaced and torn down.
  ASSERT_TRUE(cancel());
  capture.next({.open_delay = 20ms, .chunks = tone(3)});
  capture.next({.open_delay = 300ms, .chunks = tone(3)});
  auto c = rt.spawn([this] { return recorder->start(); });
  std::this_thread::sleep_for(10ms);
  auto d = rt.spawn([this] { return recorder->start(); });
  auto rc = c.wait_blocking(10s), rd = d.wait_blocking(10s);
  ASSERT_TRUE(rc && *rc && rd && *rd);
  EXPECT_EQ(recorder->held_recording(), (*rd)->id);
  EXPECT_EQ(capture.running_once_settled(1), 1);
  auto text = stop();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(standin->requests("/api/transcribe").size(), 1u);
}

TEST_F(RecorderTest, CancelWhileTheMicrophoneOpensIsHonoured) {
  capture.next({.open_delay = 300ms, .chunks = tone(3)});
  auto s = rt.spawn([this] { return recorder->start(); });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(cancel());
  auto r = s.wait_blocking(10s);
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE((*r)->stored);
  EXPECT_FALSE(recorder->held_recording());
  auto names = ops_without_clipboard_and_keys();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 3], "event recording:state idle");
  EXPECT_EQ(capture.running_once_settled(0), 0);
}

TEST_F(RecorderTest, AStartUndoingItsOwnRecordingReleasesEscapeUnlessANewerStartHoldsIt) {
  for (bool newer_start : {false, true}) {
    SCOPED_TRACE(newer_start ? "a newer start raised the flag" : "nothing records");
    capture.next({.chunks = tone(3)});
    auto s = start();
    ASSERT_TRUE(s && s->stored);
    hotkey.is_recording().store(newer_start);
    (void)shortcuts.register_shortcut(hotkey::kEscapeShortcut);
    ASSERT_TRUE(run([this, id = s->id] { return recorder->cancel(id); }));
    EXPECT_FALSE(recorder->held_recording());
    EXPECT_EQ(shortcuts.is_registered(hotkey::kEscapeShortcut), newer_start);
    EXPECT_EQ(hotkey.is_recording().load(), newer_start);
    hotkey.is_recording().store(false);
  }
}

TEST_F(RecorderTest, AutoPasteOffLeavesTheClipboardAlone) {
  app->app_settings.lock_ignoring_poison()->auto_paste = false;
  capture.next({.chunks = tone(4)});
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  for (auto& o : ops()) EXPECT_FALSE(o.starts_with("clipboard.") || o.starts_with("key")) << o;
  EXPECT_EQ(history_texts().size(), 1u);
}

TEST_F(RecorderTest, ControlHotkeyShowsThePillOnlyIfTheRecordingStillStands) {
  RecorderTimings t;
  t.control_pill_delay = 150ms;
  make_recorder(t);
  app->app_settings.lock_ignoring_poison()->hotkey_key = settings::HotkeyKey::Control;
  capture.next({.chunks = tone(3)});
  auto s = start();
  ASSERT_TRUE(s);
  std::this_thread::sleep_for(300ms);
  auto names = ops();
  EXPECT_NE(std::find(names.begin(), names.end(), fmt::format("pill show #{}", s->id)), names.end());
  ASSERT_TRUE(cancel());

  // A quick Control+C: cancelled before the delay ends, no pill.
  log->clear();
  capture.next({.chunks = tone(3)});
  auto quick = start();
  ASSERT_TRUE(quick);
  ASSERT_TRUE(cancel());
  std::this_thread::sleep_for(300ms);
  for (auto& o : ops()) EXPECT_FALSE(o.starts_with("pill show")) << o;
}

}  // namespace
}  // namespace zz::recording
