// The hotkey manager's requests and tasks over a fake recording: who goes ahead, what each task logs, the
// Escape shortcut's life, and the races between a start still opening the microphone and a stop or a newer
// start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "hotkey/keyboard_hook.hpp"
#include "hotkey/requests.hpp"
#include "hotkey/virtual_keys.hpp"
#include "logging/capture.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "runtime/event.hpp"
#include "support/manual_timers.hpp"

using namespace std::chrono_literals;
using zz::Result;
using zz::hotkey::RecordingRequests;
using zz::hotkey::StartedRecording;
using zz::log::Level;
using zz::platform::ShortcutState;
using zz::state::HotkeyManager;

namespace {

constexpr const char* kT = "app_lib::hotkey::manager: ";

// Each start can be held at a gate until the test opens it; results are queued per call.
class FakeRecorder final : public zz::hotkey::Recorder {
 public:
  zz::runtime::Task<Result<StartedRecording>> start() override {
    std::shared_ptr<zz::runtime::detail::Event> gate;
    Result<StartedRecording> result = StartedRecording{next_id_++};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("start");
      if (!gates_.empty()) {
        gate = gates_.front();
        gates_.pop_front();
      }
      if (!start_results_.empty()) {
        result = start_results_.front();
        start_results_.pop_front();
      }
    }
    if (gate) (void)co_await gate->wait();
    co_return result;
  }
  zz::runtime::Task<Result<std::string>> stop() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("stop");
    co_return stop_result_;
  }
  zz::runtime::Task<Result<void>> cancel(std::optional<std::uint64_t> only) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(only ? "cancel:" + std::to_string(*only) : "cancel");
    co_return cancel_result_;
  }

  // The next start waits for the returned gate.
  std::shared_ptr<zz::runtime::detail::Event> gate_next_start() {
    auto g = std::make_shared<zz::runtime::detail::Event>();
    std::lock_guard lock(mutex_);
    gates_.push_back(g);
    return g;
  }
  void queue_start_result(Result<StartedRecording> r) {
    std::lock_guard lock(mutex_);
    start_results_.push_back(std::move(r));
  }
  void set_stop_result(Result<std::string> r) {
    std::lock_guard lock(mutex_);
    stop_result_ = std::move(r);
  }
  void set_cancel_result(Result<void> r) {
    std::lock_guard lock(mutex_);
    cancel_result_ = std::move(r);
  }
  std::string calls() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& c : calls_) out += (out.empty() ? "" : ",") + c;
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::vector<std::string> calls_;
  std::deque<std::shared_ptr<zz::runtime::detail::Event>> gates_;
  std::deque<Result<StartedRecording>> start_results_;
  Result<std::string> stop_result_ = std::string("h\xC3\xA9llo");  // five characters, six bytes
  Result<void> cancel_result_{};
  std::uint64_t next_id_ = 1;
};

// Waits (bounded) until `pred` holds; the tasks run on the runtime's threads.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

struct Rig {
  Rig() : requests(manager, shortcuts, rt) { requests.set_recorder(recorder); }
  // A task may still be running when a case ends: the pool stops before the requests it uses go.
  ~Rig() { rt.shutdown(); }
  zz::runtime::Runtime rt{2};
  HotkeyManager manager;
  zz::platform::fake::FakeGlobalShortcuts shortcuts;
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  RecordingRequests requests;
};

// The desktop's shortcuts as the X11 backend reaches them: each change is a closure posted to the main
// thread, and the caller waits (bounded) for its outcome. This main thread is held until the test lets it
// run, and then runs the newest post first, so a release posted after a registration overtakes it.
class PostedShortcuts final : public zz::platform::GlobalShortcuts {
 public:
  PostedShortcuts() : pump_([this] { pump(); }) {}
  ~PostedShortcuts() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    pump_.join();
  }
  void set_handler(Handler) override {}
  Result<void> register_shortcut(const std::string& s) override {
    return post([this, s] { return desktop_.register_shortcut(s); });
  }
  Result<void> unregister_shortcut(const std::string& s) override {
    return post([this, s] { return desktop_.unregister_shortcut(s); });
  }
  bool is_registered(const std::string& s) const override { return desktop_.is_registered(s); }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  void let_run() {
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    cv_.notify_all();
  }

 private:
  Result<void> post(std::function<Result<void>()> change) {
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto outcome = done->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([done, change = std::move(change)] { done->set_value(change()); });
    }
    cv_.notify_all();
    if (outcome.wait_for(5s) != std::future_status::ready) return zz::fail("the main thread did not answer");
    return outcome.get();
  }
  void pump() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || (running_ && !queue_.empty()); });
      if (stop_) return;
      auto fn = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  zz::platform::fake::FakeGlobalShortcuts desktop_;
  std::mutex mutex_;  // guards queue_, running_ and stop_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stop_ = false;
  std::thread pump_;
};

// The manager's requests as the hook makes them, with a key event handled on the listener just before or
// just after hold detection's start request reaches the manager.
class InterleavedRequests final : public zz::hotkey::HotkeyRequests {
 public:
  explicit InterleavedRequests(RecordingRequests& real) : real_(real) {}
  std::function<void()> before_start;
  std::function<void()> after_start;

  void start_recording_on_hold() override {
    if (auto fn = std::exchange(before_start, nullptr)) fn();
    real_.start_recording_on_hold();
    if (auto fn = std::exchange(after_start, nullptr)) fn();
  }
  void stop_recording_if_active() override { real_.stop_recording_if_active(); }
  void cancel_recording_if_active() override { real_.cancel_recording_if_active(); }
  void toggle_recording() override { real_.toggle_recording(); }
  [[nodiscard]] bool is_recording() const override { return real_.is_recording(); }

 private:
  RecordingRequests& real_;
};

}  // namespace

TEST(HotkeyRequests, AHoldEndedWhileItsStartIsAskedForLeavesNoRecordingRunning) {
  namespace vk = zz::hotkey::vk;
  using zz::settings::HotkeyKey;
  constexpr std::uint32_t kA = 0x41;
  struct Ending {
    const char* name;
    HotkeyKey key;
    std::uint32_t hotkey;
    bool combination;  // a letter; else the hotkey's release
  };
  for (const Ending& e : {Ending{"caps lock released", HotkeyKey::CapsLock, vk::kCapital, false},
                          Ending{"control released", HotkeyKey::Control, vk::kRControl, false},
                          Ending{"shift released", HotkeyKey::Shift, vk::kLShift, false},
                          Ending{"a letter with control", HotkeyKey::Control, vk::kLControl, true},
                          Ending{"a letter with shift", HotkeyKey::Shift, vk::kRShift, true}}) {
    for (bool after_flag : {false, true}) {
      SCOPED_TRACE(::testing::Message() << e.name << (after_flag ? ", after" : ", before") << " the flag");
      zz::log::LogCapture capture;
      Rig r;
      InterleavedRequests requests(r.requests);
      auto config = std::make_shared<zz::util::Guarded<zz::state::HotkeyConfig>>(
          zz::state::HotkeyConfig{zz::settings::RecordingMode::Hold, e.key});
      zz::platform::fake::FakeKeyboard keyboard;
      zz::testing::ManualTimers timers;
      auto hook = zz::hotkey::KeyboardHook::create(config, requests, keyboard, timers);
      auto key = [&](std::uint32_t code, bool down) {
        keyboard.set_down(code, down);
        return hook->handle_key_event({.vk = code, .down = down});
      };
      (void)key(e.hotkey, true);
      auto ending = [&] { (void)key(e.combination ? kA : e.hotkey, e.combination); };
      (after_flag ? requests.after_start : requests.before_start) = ending;
      timers.advance(300ms);  // hold detection
      if (e.combination) {
        (void)key(kA, false);
        (void)key(e.hotkey, false);
      }
      // Ended: the stop or cancel ran, the recording that started was ended after it (the stop's task may
      // run before the start's, which then cancels its fresh recording), the flag is down and Escape reaches
      // the applications again.
      const char* ended_by = e.combination ? "cancel" : "stop";
      const bool ended = eventually([&] {
        const std::string c = r.recorder->calls();
        const auto started = c.find("start");
        const bool ended_after_start =
            started != std::string::npos &&
            (c.find("stop", started) != std::string::npos || c.find("cancel", started) != std::string::npos);
        return c.find(ended_by) != std::string::npos && ended_after_start &&
               !r.manager.is_recording().load() && !r.shortcuts.is_registered("Escape");
      });
      EXPECT_TRUE(ended) << r.recorder->calls();
      const std::string calls = r.recorder->calls();
      EXPECT_NE(calls.find("start"), std::string::npos) << calls;
      EXPECT_EQ(calls.find("start"), calls.rfind("start")) << calls;
      if (!e.combination) {
        EXPECT_TRUE(
            capture.contains(Level::Info, std::string(kT) + "stop_recording_if_active: was_recording=true"));
      }
    }
  }
}

TEST(HotkeyRequests, EscapeIsReleasedWhenTheStopsReleaseReachesTheDesktopBeforeTheStartsRegistration) {
  // A hold released while its start still opens the microphone: the start's registration of Escape and the
  // stop's release are both on their way to the main thread, which delivers the release first.
  zz::log::LogCapture capture;
  PostedShortcuts desktop;  // outlives the runtime, whose tasks may still be talking to it
  HotkeyManager manager;
  auto recorder = std::make_shared<FakeRecorder>();
  zz::runtime::Runtime rt{2};
  RecordingRequests requests(manager, desktop, rt);
  requests.set_recorder(recorder);
  recorder->set_stop_result(zz::fail("not currently recording"));
  auto gate = recorder->gate_next_start();

  requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return desktop.pending() == 1; }));  // the start's registration waits
  requests.stop_recording_if_active();
  // The stop's release is posted too, or the stop went on without waiting for the desktop.
  ASSERT_TRUE(eventually([&] { return desktop.pending() == 2 || recorder->count() == 1; }));
  desktop.let_run();
  ASSERT_TRUE(eventually([&] { return recorder->count() == 2; }));  // the start now opens the microphone
  gate->notify();
  ASSERT_TRUE(eventually([&] { return recorder->count() == 3; }));
  EXPECT_TRUE(capture.contains(
      Level::Warn, std::string(kT) + "hotkey released before session ready — cancelling orphan recording"));
  // Every task has ended, nothing records: Escape reaches the applications again.
  ASSERT_TRUE(eventually([&] { return desktop.pending() == 0 && !desktop.is_registered("Escape"); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(manager.is_recording().load());
  EXPECT_FALSE(desktop.is_registered("Escape"));
}

TEST(HotkeyRequests, HoldPressAndReleaseRunStartThenStop) {
  zz::log::LogCapture capture;
  Rig r;
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start"; }));
  EXPECT_TRUE(r.shortcuts.is_registered("Escape"));
  EXPECT_TRUE(r.manager.is_recording().load());
  // A second hold press while flagged starts nothing.
  r.requests.start_recording_on_hold();
  r.requests.stop_recording_if_active();
  ASSERT_TRUE(eventually(
      [&] { return capture.contains(Level::Info, std::string(kT) + "transcription complete (5 chars)"); }));
  EXPECT_EQ(r.recorder->calls(), "start,stop");
  EXPECT_FALSE(r.shortcuts.is_registered("Escape"));
  EXPECT_TRUE(
      capture.contains(Level::Info, std::string(kT) + "stop_recording_if_active: was_recording=true"));
  // With nothing flagged: one INFO, nothing started.
  r.requests.stop_recording_if_active();
  EXPECT_TRUE(
      capture.contains(Level::Info, std::string(kT) + "stop_recording_if_active: was_recording=false"));
  r.recorder->set_stop_result(zz::fail("not currently recording"));
  r.requests.toggle_recording();  // starts
  ASSERT_TRUE(eventually([&] { return r.recorder->count() == 3; }));
  std::this_thread::sleep_for(20ms);  // the start task has read the flag
  r.requests.toggle_recording();      // stops
  ASSERT_TRUE(eventually([&] {
    return capture.contains(Level::Warn, std::string(kT) + "stop recording failed: not currently recording");
  }));
  EXPECT_EQ(r.recorder->calls(), "start,stop,start,stop");
}

TEST(HotkeyRequests, EscapeShortcutCancelsOnlyARunningRecordingOnPress) {
  zz::log::LogCapture capture;
  Rig r;
  r.requests.on_global_shortcut("Escape", ShortcutState::Pressed);
  EXPECT_FALSE(r.shortcuts.is_registered("Escape"));  // never registered while idle
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start"; }));
  r.requests.on_global_shortcut("Escape", ShortcutState::Released);
  r.requests.on_global_shortcut("Control+Escape", ShortcutState::Pressed);
  EXPECT_TRUE(r.manager.is_recording().load());
  r.recorder->set_cancel_result(zz::fail("boom"));
  r.requests.on_global_shortcut("Escape", ShortcutState::Pressed);
  ASSERT_TRUE(eventually(
      [&] { return capture.contains(Level::Warn, std::string(kT) + "cancel recording failed: boom"); }));
  EXPECT_EQ(r.recorder->calls(), "start,cancel");
  EXPECT_FALSE(r.manager.is_recording().load());
  EXPECT_FALSE(r.shortcuts.is_registered("Escape"));
  // Cancel requests with nothing flagged do nothing and log nothing.
  r.requests.cancel_recording_if_active();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.recorder->calls(), "start,cancel");
}

TEST(HotkeyRequests, TrayToggleStopsAHotkeyRecording) {
  Rig r;
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start"; }));
  r.requests.toggle_recording();
  ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start,stop"; }));
  EXPECT_FALSE(r.manager.is_recording().load());
}

TEST(HotkeyRequests, FailedStartClearsTheFlagAndReleasesEscape) {
  zz::log::LogCapture capture;
  Rig r;
  r.shortcuts.set_refusing(true);
  r.recorder->queue_start_result(zz::fail("Not signed in"));
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] {
    return capture.contains(Level::Warn, std::string(kT) + "start recording failed: Not signed in");
  }));
  EXPECT_TRUE(capture.contains(Level::Warn,
                               std::string(kT) + "register Esc shortcut failed: shortcut already taken"));
  ASSERT_TRUE(eventually([&] { return !r.manager.is_recording().load(); }));
  // The next press can try again.
  r.shortcuts.set_refusing(false);
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start,start"; }));
  EXPECT_TRUE(r.manager.is_recording().load());
}

TEST(HotkeyRequests, ReleaseWhileTheStartOpensTheMicrophoneCancelsTheOrphan) {
  for (bool toggle : {false, true}) {
    SCOPED_TRACE(toggle ? "toggle" : "hold");
    zz::log::LogCapture capture;
    Rig r;
    r.recorder->set_stop_result(zz::fail("not currently recording"));
    auto gate = r.recorder->gate_next_start();
    if (toggle)
      r.requests.toggle_recording();
    else
      r.requests.start_recording_on_hold();
    ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start"; }));
    if (toggle)
      r.requests.toggle_recording();
    else
      r.requests.stop_recording_if_active();
    ASSERT_TRUE(eventually([&] {
      return capture.contains(Level::Warn,
                              std::string(kT) + "stop recording failed: not currently recording");
    }));
    gate->notify();
    ASSERT_TRUE(eventually([&] { return r.recorder->calls() == "start,stop,cancel:1"; }));
    EXPECT_TRUE(capture.contains(
        Level::Warn,
        std::string(kT) + (toggle ? "toggle-stop raced session init — cancelling orphan recording"
                                  : "hotkey released before session ready — cancelling orphan recording")));
  }
}

TEST(HotkeyRequests, AnOlderStartNeverUndoesANewerOne) {
  zz::log::LogCapture capture;
  Rig r;
  // Start A opens the microphone slowly; the key is released and pressed again: start B runs.
  auto gate_a = r.recorder->gate_next_start();
  r.recorder->queue_start_result(zz::fail("superseded by a newer recording"));  // A's outcome
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->count() == 1; }));
  r.requests.stop_recording_if_active();
  ASSERT_TRUE(eventually([&] { return r.recorder->count() == 2; }));
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->count() == 3; }));
  ASSERT_TRUE(r.manager.is_recording().load());
  gate_a->notify();
  ASSERT_TRUE(eventually([&] {
    return capture.contains(Level::Warn,
                            std::string(kT) + "start recording failed: superseded by a newer recording");
  }));
  std::this_thread::sleep_for(20ms);
  // B's recording still has its flag and its Escape.
  EXPECT_TRUE(r.manager.is_recording().load());
  EXPECT_TRUE(r.shortcuts.is_registered("Escape"));
  EXPECT_EQ(r.recorder->calls(), "start,stop,start");
}

TEST(HotkeyRequests, AStartThatUndidItselfCancelsNothing) {
  zz::log::LogCapture capture;
  Rig r;
  auto gate = r.recorder->gate_next_start();
  r.recorder->queue_start_result(StartedRecording{std::nullopt});
  r.requests.start_recording_on_hold();
  ASSERT_TRUE(eventually([&] { return r.recorder->count() == 1; }));
  r.requests.cancel_recording_if_active();
  ASSERT_TRUE(eventually([&] { return r.recorder->count() == 2; }));
  gate->notify();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.recorder->calls(), "start,cancel");
  EXPECT_FALSE(capture.contains(
      Level::Warn, std::string(kT) + "hotkey released before session ready — cancelling orphan recording"));
}

TEST(HotkeyRequests, TwoTogglesAtOnceNeverBothStart) {
  for (int round = 0; round < 100; ++round) {
    Rig r;
    std::atomic<bool> go{false};
    std::thread a([&] {
      while (!go) {
      }
      r.requests.toggle_recording();
    });
    std::thread b([&] {
      while (!go) {
      }
      r.requests.toggle_recording();
    });
    go = true;
    a.join();
    b.join();
    // One start and one stop (the start may then cancel its orphan when the stop came first).
    ASSERT_TRUE(eventually([&] {
      const auto c = r.recorder->calls();
      return c.find("start") != std::string::npos && c.find("stop") != std::string::npos;
    }));
    std::this_thread::sleep_for(10ms);
    const auto calls = r.recorder->calls();
    ASSERT_EQ(calls.find("start"), calls.rfind("start")) << calls;
    ASSERT_EQ(calls.find("stop"), calls.rfind("stop")) << calls;
  }
}

TEST(HotkeyRequests, CountsCharactersNotBytes) {
  EXPECT_EQ(zz::hotkey::count_chars("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(zz::hotkey::count_chars("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(zz::hotkey::count_chars(""), 0u);
}
