// The hotkey on a real X server: "physical" keys through the Xvfb keyboard device reach the listener, the
// hook decides, and the requests drive a fake recording. Caps Lock's lock state, Escape, toggle mode and a
// screen locker holding the keyboard are checked end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "hotkey/listener.hpp"
#include "hotkey/requests.hpp"
#include "logging/capture.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "xkey.hpp"

using namespace std::chrono_literals;
using zz::Result;
using zz::hotkey::StartedRecording;
using zz::settings::HotkeyKey;
using zz::settings::RecordingMode;
using Clock = std::chrono::steady_clock;

namespace {

// Notes each call with its time.
class TimedRecorder final : public zz::hotkey::Recorder {
 public:
  struct Call {
    std::string what;
    Clock::time_point at;
  };
  zz::runtime::Task<Result<StartedRecording>> start() override {
    note("start");
    co_return StartedRecording{++id_};
  }
  zz::runtime::Task<Result<std::string>> stop() override {
    note("stop");
    co_return std::string("ok");
  }
  zz::runtime::Task<Result<void>> cancel(std::optional<std::uint64_t>) override {
    note("cancel");
    co_return Result<void>{};
  }
  std::string calls() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& c : calls_) out += (out.empty() ? "" : ",") + c.what;
    return out;
  }
  std::size_t count(const std::string& what) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.what == what; }));
  }
  // A recording was started and no stop or cancel came after it.
  bool running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  std::optional<Clock::time_point> first(const std::string& what) {
    std::lock_guard lock(mutex_);
    for (const auto& c : calls_)
      if (c.what == what) return c.at;
    return std::nullopt;
  }

 private:
  void note(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.push_back({what, Clock::now()});
    running_ = std::string_view(what) == "start";
  }
  std::mutex mutex_;  // guards calls_, running_ and id_
  std::vector<Call> calls_;
  bool running_ = false;
  std::uint64_t id_ = 0;
};

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 3000ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// One listener for the whole binary (the program has one for its run); each test sets its own mode and key.
struct World {
  World()
      : keyboard(std::make_shared<zz::platform::linux_backend::X11Keyboard>(
            zz::platform::linux_backend::key_injection_for(injector))),
        requests(manager, shortcuts, rt),
        listener(manager.config(), requests, keyboard) {
    requests.set_recorder(recorder);
  }
  zz::runtime::Runtime rt{2};
  zz::state::HotkeyManager manager;
  zz::platform::fake::FakeGlobalShortcuts shortcuts;
  zz::platform::linux_backend::XTestKeyInjector injector;
  std::shared_ptr<zz::platform::linux_backend::X11Keyboard> keyboard;
  std::shared_ptr<TimedRecorder> recorder = std::make_shared<TimedRecorder>();
  zz::hotkey::RecordingRequests requests;
  zz::hotkey::HotkeyListener listener;
};

class HotkeyX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zz::tools::init_x_threads();  // the listener, the injector's sessions and the key player each have a
                                  // connection
    world_ = new World();         // lives until the process ends, as the program's listener does
    auto r = world_->listener.start();
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  void SetUp() override {
    keys_ = zz::tools::XKeys::open();
    ASSERT_TRUE(keys_);
    fresh_recorder();
    world().manager.is_recording() = false;
  }
  // A recorder with no calls yet, for the next case.
  void fresh_recorder() {
    world().recorder = std::make_shared<TimedRecorder>();
    world().requests.set_recorder(world().recorder);
  }
  void use(HotkeyKey key, RecordingMode mode) { world().manager.set_hotkey_config(key, mode); }
  World& world() { return *world_; }
  TimedRecorder& rec() { return *world().recorder; }

  static World* world_;
  std::unique_ptr<zz::tools::XKeys> keys_;
};
World* HotkeyX11::world_ = nullptr;

}  // namespace

TEST_F(HotkeyX11, HoldingCapsLockRecordsAndTheReleaseStopsWithTheLockUnchanged) {
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "lock on before" : "lock off before");
    fresh_recorder();
    keys_->set_caps_locked(locked);
    std::this_thread::sleep_for(50ms);
    const auto pressed = Clock::now();
    keys_->press("Caps_Lock");
    ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
    const auto started = *rec().first("start");
    EXPECT_GE(started - pressed, 290ms);
    EXPECT_LT(started - pressed, 2000ms);  // the 300 ms hold, and room for a loaded machine
    std::this_thread::sleep_for(700ms);
    keys_->release("Caps_Lock");
    ASSERT_TRUE(eventually([&] { return rec().calls() == "start,stop"; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(keys_->caps_locked(), locked);
  }
}

TEST_F(HotkeyX11, AQuickCapsLockTapTogglesTheLockOnce) {
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  for (bool locked : {false, true}) {
    keys_->set_caps_locked(locked);
    std::this_thread::sleep_for(50ms);
    keys_->tap("Caps_Lock", 80ms);
    EXPECT_TRUE(eventually([&] { return keys_->caps_locked() != locked; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(keys_->caps_locked(), !locked);
  }
  EXPECT_EQ(rec().calls(), "");
  // Toggle mode: the tap is given back 450 ms after its release.
  use(HotkeyKey::CapsLock, RecordingMode::Toggle);
  keys_->set_caps_locked(false);
  std::this_thread::sleep_for(50ms);
  keys_->tap("Caps_Lock", 50ms);
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(keys_->caps_locked());
  EXPECT_TRUE(eventually([&] { return keys_->caps_locked(); }));
}

TEST_F(HotkeyX11, EscapeCancelsARecording) {
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  keys_->press("Caps_Lock");
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
  keys_->tap("Escape");
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start,cancel"; }));
  keys_->release("Caps_Lock");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec().calls(), "start,cancel");
}

TEST_F(HotkeyX11, ToggleModeDoublePressStartsAndStops) {
  use(HotkeyKey::Control, RecordingMode::Toggle);
  keys_->tap("Control_R", 40ms);
  std::this_thread::sleep_for(100ms);
  keys_->tap("Control_R", 40ms);
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
  std::this_thread::sleep_for(600ms);
  keys_->tap("Control_L", 40ms);
  std::this_thread::sleep_for(100ms);
  keys_->tap("Control_L", 40ms);
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start,stop"; }));
}

TEST_F(HotkeyX11, ALockerHoldingTheKeyboardStopsAHoldAndCancelsAToggleRecording) {
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  keys_->press("Caps_Lock");
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
  {
    // Held for four polls: two in a row must see it, also when a loaded machine delays one.
    auto locker = zz::tools::XKeys::open();
    ASSERT_TRUE(locker->hold_keyboard_grab(2000ms));
  }
  EXPECT_TRUE(eventually([&] { return rec().calls() == "start,stop"; }));
  keys_->release("Caps_Lock");

  fresh_recorder();
  use(HotkeyKey::Shift, RecordingMode::Toggle);
  keys_->tap("Shift_L", 40ms);
  std::this_thread::sleep_for(80ms);
  keys_->tap("Shift_L", 40ms);
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
  // An open menu holds the keyboard too: the recording goes on.
  {
    auto menu = zz::tools::XKeys::open();
    ASSERT_TRUE(menu->hold_keyboard_grab(1200ms, false));
  }
  EXPECT_EQ(rec().calls(), "start");
  {
    auto locker = zz::tools::XKeys::open();
    ASSERT_TRUE(locker->hold_keyboard_grab(2000ms));
  }
  EXPECT_TRUE(eventually([&] { return rec().calls() == "start,cancel"; }));
}

TEST_F(HotkeyX11, ASecondKeyProducingTheHotkeysSymbolHoldsTheRecording) {
  // A layout that gives Control_L to a second key (ctrl:nocaps does so for Caps Lock): holding that key
  // is holding Control, for the key state the watchdog reads as for the listener.
  use(HotkeyKey::Control, RecordingMode::Hold);
  const int kc = keys_->bind_spare_key("Control_L");
  ASSERT_GT(kc, 0);
  std::this_thread::sleep_for(100ms);  // the listener's map follows the server's notice
  keys_->press_code(kc);
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
  std::this_thread::sleep_for(1600ms);  // three watchdog polls
  EXPECT_EQ(rec().calls(), "start");
  keys_->release_code(kc);
  EXPECT_TRUE(eventually([&] { return rec().calls() == "start,stop"; }));
  keys_->unbind(kc);
}

TEST_F(HotkeyX11, EveryQuickCapsLockTapFlipsTheLockExactlyOnce) {
  // Toggle mode: two taps whose presses are about 500 ms apart (no double press: over 400 ms); the first
  // tap's give-back, due 450 ms after its release (600 ms), comes while the second tap is held (500 to
  // 700 ms). Then two taps whose presses are 500 ms apart, the second (50 ms) released before the first
  // one's give-back is due (650 ms): each keeps its own. Every time is 100 ms or more from a threshold, so
  // a loaded machine's late events do not change the script's meaning.
  use(HotkeyKey::CapsLock, RecordingMode::Toggle);
  struct Script {
    std::chrono::milliseconds first, gap, second;
  };
  for (const Script& script : {Script{150ms, 350ms, 200ms}, Script{200ms, 300ms, 50ms}}) {
    for (bool locked : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (locked ? "lock on before" : "lock off before") << ", taps of "
                                        << script.first.count() << " and " << script.second.count() << " ms");
      keys_->set_caps_locked(locked);
      std::this_thread::sleep_for(50ms);
      keys_->tap("Caps_Lock", script.first);
      std::this_thread::sleep_for(script.gap);
      keys_->tap("Caps_Lock", script.second);
      // Both give-backs are due by now; on a loaded machine they may come later: the lock must come back
      // to where it was and stay there.
      std::this_thread::sleep_for(1000ms);
      EXPECT_TRUE(eventually([&] { return keys_->caps_locked() == locked; }, 3000ms));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(keys_->caps_locked(), locked);
    }
  }
  // Hold mode: a burst of taps of 10 ms with 10 ms gaps; an even number leaves the lock as it was.
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  for (int taps : {100, 41}) {
    SCOPED_TRACE(taps);
    keys_->set_caps_locked(false);
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < taps; ++i) {
      keys_->tap("Caps_Lock", 10ms);
      std::this_thread::sleep_for(10ms);
    }
    // The give-backs may come late on a loaded machine: the lock must reach its place and stay there.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(eventually([&] { return keys_->caps_locked() == (taps % 2 == 1); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(keys_->caps_locked(), taps % 2 == 1);
  }
  EXPECT_EQ(rec().calls(), "");
}

TEST_F(HotkeyX11, TheBlindTestReachesNoApplicationAndLeavesTheScreenSaverOn) {
  use(HotkeyKey::Control, RecordingMode::Toggle);
  auto focused = zz::tools::FocusedWindow::open();
  ASSERT_TRUE(focused);
  keys_->tap("Control_R", 40ms);
  std::this_thread::sleep_for(80ms);
  keys_->tap("Control_R", 40ms);
  ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
  std::this_thread::sleep_for(100ms);
  (void)focused->take_key_events();     // the double press itself reached it
  std::this_thread::sleep_for(1600ms);  // three watchdog polls
  EXPECT_EQ(focused->take_key_events(), 0);
  EXPECT_EQ(rec().calls(), "start");

  // An idle desktop's screen saver came on, and another client holds the keyboard (a locker that covers
  // nothing): the recording is cancelled while the keyboard is held (two polls in a row find it; the hold
  // lasts eight, so a loaded machine's late polls still fall inside it).
  keys_->force_screen_saver(true);
  std::thread locker([] {
    auto other = zz::tools::XKeys::open();
    if (other) (void)other->hold_keyboard_grab(4000ms, false);
  });
  const bool cancelled = eventually([&] { return rec().calls() == "start,cancel"; }, 4000ms);
  locker.join();
  keys_->force_screen_saver(false);
  EXPECT_TRUE(cancelled) << rec().calls();
}

TEST_F(HotkeyX11, NumLockPressedWhileCapsLockIsHeldLeavesCapsLockAsTheUserSetIt) {
  // Num Lock's own change carries the server's Caps Lock bit, which the held (swallowed) press has set: it
  // must not become the lock the user sees. A hold that records, and a tap that Num Lock makes a
  // combination (no give-back).
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  struct Script {
    const char* name;
    std::chrono::milliseconds before_num_lock, after_num_lock;
    const char* calls;
  };
  for (const Script& script :
       {Script{"a hold of 1.2 s", 500ms, 650ms, "start,stop"}, Script{"a tap of 160 ms", 60ms, 70ms, ""}}) {
    for (bool locked : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << script.name << (locked ? ", lock on before" : ", lock off before"));
      fresh_recorder();
      keys_->set_caps_locked(locked);
      keys_->set_num_locked(false);
      std::this_thread::sleep_for(50ms);
      keys_->press("Caps_Lock");
      std::this_thread::sleep_for(script.before_num_lock);
      keys_->tap("Num_Lock");
      std::this_thread::sleep_for(script.after_num_lock);
      keys_->release("Caps_Lock");
      EXPECT_TRUE(eventually([&] { return rec().calls() == script.calls && keys_->caps_locked() == locked; }))
          << rec().calls();
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(keys_->caps_locked(), locked);
      EXPECT_TRUE(keys_->num_locked());  // Num Lock did its own work
    }
  }
  keys_->set_num_locked(false);
}

TEST_F(HotkeyX11, NumLockLockedByAnotherProgramWhileCapsLockIsHeldLeavesCapsLockAsTheUserSetIt) {
  // Another program (numlockx, a remote desktop's lock sync) locks Num Lock by a request, with no key: the
  // notification carries the server's Caps Lock bit, which the held press has set, and no Caps Lock change.
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  auto other = zz::tools::XKeys::open();
  ASSERT_TRUE(other);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "lock on before" : "lock off before");
    fresh_recorder();
    keys_->set_caps_locked(locked);
    keys_->set_num_locked(false);
    std::this_thread::sleep_for(50ms);
    keys_->press("Caps_Lock");
    ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
    other->set_num_locked(true);
    std::this_thread::sleep_for(100ms);
    keys_->release("Caps_Lock");
    EXPECT_TRUE(eventually([&] { return rec().calls() == "start,stop" && keys_->caps_locked() == locked; }))
        << rec().calls();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(keys_->caps_locked(), locked);
    EXPECT_TRUE(keys_->num_locked());
  }
  keys_->set_num_locked(false);
}

TEST_F(HotkeyX11, TwoCapsLockKeysPressedOverlappingAsOneQuickTapFlipTheLockOnce) {
  // A map may give Caps Lock to a second key. Pressed together as one quick tap, the hook sees one tap (the
  // second key's press reads as a repeat) and gives it back once; each key's own change of the lock is put
  // back at its release.
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  const int second = keys_->bind_spare_key("Caps_Lock");
  ASSERT_GT(second, 0);
  std::this_thread::sleep_for(100ms);  // the listener's map follows the server's notice
  for (bool first_up_first : {true, false}) {
    for (bool locked : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (first_up_first ? "first key up first" : "second key up first")
                                        << (locked ? ", lock on before" : ", lock off before"));
      keys_->set_caps_locked(locked);
      std::this_thread::sleep_for(50ms);
      keys_->press("Caps_Lock");
      std::this_thread::sleep_for(30ms);
      keys_->press_code(second);
      std::this_thread::sleep_for(30ms);
      if (first_up_first) {
        keys_->release("Caps_Lock");
        std::this_thread::sleep_for(30ms);
        keys_->release_code(second);
      } else {
        keys_->release_code(second);
        std::this_thread::sleep_for(30ms);
        keys_->release("Caps_Lock");
      }
      EXPECT_TRUE(eventually([&] { return keys_->caps_locked() != locked; }));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(keys_->caps_locked(), !locked);
    }
  }
  keys_->unbind(second);
  EXPECT_EQ(rec().calls(), "");
}

TEST_F(HotkeyX11, AWayOutWhileCapsLockIsHeldPutsTheLockBackFirst) {
  // The program is about to end while a swallowed press is down: no release will put its lock back, so the
  // keyboard does it now, with the key still down.
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "lock on before" : "lock off before");
    fresh_recorder();
    keys_->set_caps_locked(locked);
    std::this_thread::sleep_for(50ms);
    keys_->press("Caps_Lock");
    ASSERT_TRUE(eventually([&] { return rec().calls() == "start"; }));
    EXPECT_TRUE(keys_->caps_locked());  // the press's own change, on the server meanwhile
    world().keyboard->put_back_caps_lock_before_exit(500ms);
    EXPECT_EQ(keys_->caps_locked(), locked);
    keys_->release("Caps_Lock");
    ASSERT_TRUE(eventually([&] { return rec().calls() == "start,stop"; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(keys_->caps_locked(), locked);
  }
  // Nothing held: nothing is asked of the listener, and a lock another program set stays as it is.
  for (bool locked : {true, false}) {
    keys_->set_caps_locked(locked);
    std::this_thread::sleep_for(50ms);
    world().keyboard->put_back_caps_lock_before_exit(500ms);
    EXPECT_EQ(keys_->caps_locked(), locked);
  }
}

TEST_F(HotkeyX11, HoldsAroundTheHoldThresholdLeaveNoRecordingAndTheLockAsTheUserLeftIt) {
  // Holds of 290 to 330 ms: the listener may take each for a quick tap (given back: the lock flips, nothing
  // records), a hold (a recording starts and the release stops it: the lock stays) or, when the release is
  // handled late but before hold detection runs, neither. Only what holds however each was measured is
  // checked: no recording runs once the key is up, and the lock ends flipped exactly when a tap was given
  // back, never both a give-back and a start.
  use(HotkeyKey::CapsLock, RecordingMode::Hold);
  const std::string give_back_line =
      "app_lib::hotkey::double_control_win: quick caps tap — re-injecting caps toggle";
  zz::log::LogCapture capture;
  int taps = 0;
  int holds = 0;
  for (int ms = 290; ms <= 330; ++ms) {
    const bool locked = ms % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "a hold of " << ms << " ms, lock " << (locked ? "on" : "off"));
    keys_->set_caps_locked(locked);
    std::this_thread::sleep_for(30ms);
    const std::size_t starts = rec().count("start");
    const std::size_t give_backs = capture.count(zz::log::Level::Info, give_back_line);
    keys_->press("Caps_Lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    keys_->release("Caps_Lock");
    auto gave_back = [&] { return capture.count(zz::log::Level::Info, give_back_line) > give_backs; };
    auto settled = [&] {
      return !world().manager.is_recording().load() && !rec().running() &&
             keys_->caps_locked() == (locked != gave_back());
    };
    EXPECT_TRUE(eventually(settled)) << rec().calls();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(settled()) << rec().calls();
    const bool started = rec().count("start") > starts;
    EXPECT_FALSE(started && gave_back());
    taps += gave_back() ? 1 : 0;
    holds += started ? 1 : 0;
  }
  RecordProperty("taps", taps);
  RecordProperty("holds", holds);
  std::printf("holds of 290-330 ms: %d taken as taps, %d as holds\n", taps, holds);
}

TEST(HotkeyX11Start, AListenerThatCannotConnectReportsItsFailure) {
  zz::runtime::Runtime rt{1};
  zz::state::HotkeyManager manager;
  zz::platform::fake::FakeGlobalShortcuts shortcuts;
  zz::hotkey::RecordingRequests requests(manager, shortcuts, rt);
  zz::platform::linux_backend::XTestKeyInjector injector(":987");
  auto keyboard = std::make_shared<zz::platform::linux_backend::X11Keyboard>(
      zz::platform::linux_backend::key_injection_for(injector), ":987");
  zz::hotkey::HotkeyListener listener(manager.config(), requests, keyboard);
  auto r = zz::hotkey::apply_hotkey(manager, listener, HotkeyKey::CapsLock, RecordingMode::Hold);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "install keyboard hook failed: cannot open the X display");
}
