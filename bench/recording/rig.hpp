#pragma once
// One Recorder wired as the application wires it, but with a scripted capture, the fake clipboard and key
// injector, silent events and indicators, a real history database in a temporary folder, and the service
// stand-in on loopback. Used by the latency benchmark and the soak.
//
//   Rig rig;                      // signed in, the stand-in listening
//   rig.dictate(100);             // 10 s of audio: start, 100 chunks, stop; returns the text
//   rig.paste_at()                // when the Control+V of the last paste went down
//
// Threads: the rig owns the runtime (2 threads), the stand-in's threads and one capture thread per
// recording (ends at the stop). The rig is driven from one thread.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/session_store.hpp"
#include "hotkey/escape_shortcut.hpp"
#include "output/clipboard_paste.hpp"
#include "platform/fake/fake_app_dirs.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"
#include "platform/fake/fake_key_injector.hpp"
#include "platform/fake/fake_op_log.hpp"
#include "recording/recorder.hpp"
#include "service_standin.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "storage/db.hpp"

namespace zz::bench {

using Clock = std::chrono::steady_clock;

class SilentEvents final : public platform::EventSink {
 public:
  Result<void> emit(const std::string&, const nlohmann::json&) override { return {}; }
};

class SilentIndicators final : public recording::Indicators {
 public:
  void set_tray_state(Tray, std::uint64_t) override {}
  void show_pill(std::uint64_t) override {}
  void hide_pill(std::uint64_t) override {}
};

// `n` chunks of 100 ms of 16 kHz mono speech-like sound (a 220 Hz tone with a slow swell).
inline std::vector<audio::PcmBytes> speech_chunks(int n) {
  std::vector<audio::PcmBytes> out;
  int t = 0;
  for (int c = 0; c < n; ++c) {
    audio::PcmBytes chunk(3200);
    for (int i = 0; i < 1600; ++i, ++t) {
      double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t / 16000.0);
      auto s = static_cast<std::int16_t>(std::lround(2000 * env * std::sin(2 * M_PI * 220 * t / 16000.0)));
      chunk[2 * i] = static_cast<std::uint8_t>(s & 0xff);
      chunk[2 * i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xff);
    }
    out.push_back(std::move(chunk));
  }
  return out;
}

class Rig {
 public:
  Rig() : dir_(make_dir()) {
    auto s = standin::ServiceStandIn::start({});
    if (!s) throw std::runtime_error(s.error());
    standin_ = std::move(*s);
    auto st = state::build_app_state();
    if (!st) throw std::runtime_error(st.error());
    app_ = *st;
    sessions_ = std::make_unique<auth::SessionStore>(app_->auth_session, credentials_);
    keys_.on_paste_keystroke([this] {
      paste_at_.store(Clock::now().time_since_epoch().count());
      clipboard_.fetch_by_target();  // the focused application takes the text
    });
    clipboard_.set_by_other(std::string("what the user had copied"));
    platform::fake::FakeAppDirs dirs(dir_);
    auto db = storage::open_history_db(dirs);
    if (!db) throw std::runtime_error(db.error());
    history_ = std::move(*db);
    recording::RecorderTimings timings;
    recorder_ = std::make_unique<recording::Recorder>(recording::RecorderDeps{
        .state = *app_,
        .hotkey = hotkey_,
        .unregister_esc_shortcut = [this] { escape_.unregister_esc_shortcut(); },
        .events = events_,
        .indicators = indicators_,
        .runtime = rt_,
        .sessions = *sessions_,
        .paste = paste_,
        .audio = nullptr,
        .service_base_url = standin_->base_url(),
        .history = [this] { return history_; },
        .spawn_capture = [this](auto, auto,
                                audio::CaptureChannels ch) { return spawn_capture(std::move(ch)); },
        .timings = timings,
    });
    standin_->add_token(kToken);
    auto saved =
        runtime::block_on(rt_, sessions_->save(kToken, {"usr_1", "a@b.c", ""}), std::chrono::seconds(10));
    if (!saved || !*saved) throw std::runtime_error("could not sign in");
  }

  ~Rig() {
    recorder_.reset();
    standin_->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // One dictation of `chunks` x 100 ms; `stop_at` is when the stop was asked for.
  std::string dictate(int chunks, Clock::time_point* stop_at = nullptr) {
    next_chunks_ = speech_chunks(chunks);
    auto started = runtime::block_on(
        rt_, [this] { return recorder_->start(); }, std::chrono::seconds(30));
    if (!started || !*started) throw std::runtime_error("start failed");
    // The capture delivers its chunks at once; wait until the collector holds them all.
    while (delivered_.load() < chunks) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop_at) *stop_at = Clock::now();
    auto text = runtime::block_on(
        rt_, [this] { return recorder_->stop(); }, std::chrono::seconds(30));
    if (!text || !*text)
      throw std::runtime_error("stop failed: " + (text ? text->error() : std::string("timeout")));
    return **text;
  }

  Clock::time_point paste_at() const { return Clock::time_point(Clock::duration(paste_at_.load())); }
  [[nodiscard]] standin::ServiceStandIn& standin() { return *standin_; }
  [[nodiscard]] platform::fake::OpLog& oplog() { return *log_; }
  void forget_requests() {
    standin_->clear();
    standin_->add_token(kToken);
  }
  std::filesystem::path dir() const { return dir_; }

 private:
  static constexpr const char* kToken = "zzs_bench_token";

  static std::filesystem::path make_dir() {
    auto p = std::filesystem::temp_directory_path() / ("zz-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }

  Result<void> spawn_capture(audio::CaptureChannels ch) {
    delivered_.store(0);
    std::thread([this, ch = std::move(ch), chunks = std::move(next_chunks_)]() mutable {
      ch.init_tx.send(audio::CaptureInit{});
      for (auto& c : chunks) {
        (void)ch.level_tx.send(0.25f);
        (void)ch.chunk_tx.send(std::move(c));
        delivered_.fetch_add(1);
      }
      ch.stop_rx.wait();
    }).detach();
    return {};
  }

  std::filesystem::path dir_;
  runtime::Runtime rt_{2};
  std::shared_ptr<platform::fake::OpLog> log_ = std::make_shared<platform::fake::OpLog>();
  platform::fake::FakeClipboard clipboard_{log_};
  platform::fake::FakeKeyInjector keys_{log_};
  output::ClipboardPaste paste_{clipboard_, keys_};
  SilentEvents events_;
  SilentIndicators indicators_;
  platform::fake::FakeGlobalShortcuts shortcuts_;
  platform::fake::FakeCredentialStore credentials_;
  state::HotkeyManager hotkey_;
  hotkey::EscapeShortcut escape_{hotkey_, shortcuts_};
  std::shared_ptr<state::AppState> app_;
  std::unique_ptr<auth::SessionStore> sessions_;
  std::shared_ptr<storage::HistoryDb> history_;
  std::unique_ptr<standin::ServiceStandIn> standin_;
  std::unique_ptr<recording::Recorder> recorder_;
  std::vector<audio::PcmBytes> next_chunks_;
  std::atomic<int> delivered_{0};
  std::atomic<Clock::rep> paste_at_{0};
};

}  // namespace zz::bench
