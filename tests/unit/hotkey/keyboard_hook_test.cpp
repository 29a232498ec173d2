// The hook's decisions, driven by timed key events on a manual clock.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "hook_fakes.hpp"
#include "hotkey/virtual_keys.hpp"
#include "logging/capture.hpp"

using zz::log::Level;
using zz::settings::HotkeyKey;
using zz::settings::RecordingMode;
using zz::testing::HookRig;
namespace vk = zz::hotkey::vk;

namespace {

constexpr std::uint16_t kA = 0x41;  // a virtual-key code, as the table's
constexpr const char* kTarget = "app_lib::hotkey::double_control_win: ";

// One line of a script: at `ms`, a real key event, one of ours, or a change of the system's key state.
struct Step {
  // ToToggle, ToHold: the settings' mode changes while keys are played.
  enum Kind {
    Down,
    Up,
    InjectedDown,
    InjectedUp,
    StateDown,
    StateUp,
    DesktopLost,
    DesktopBack,
    ToToggle,
    ToHold
  };
  int ms;
  Kind kind;
  std::uint32_t vk = 0;
};

struct Case {
  const char* name;
  HotkeyKey key;
  RecordingMode mode;
  std::vector<Step> steps;
  int run_until_ms;   // the clock runs on to here after the last step
  const char* calls;  // the manager's requests, in order
  int reinjections;   // Caps Lock presses given back
  // The Caps Lock state before the script and, when given, after it.
  bool caps_on_before = false;
  std::optional<bool> caps_on_after = std::nullopt;
};

void play(HookRig& rig, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    switch (s.kind) {
      case Step::Down:
        (void)rig.key(s.ms, s.vk, true);
        break;
      case Step::Up:
        (void)rig.key(s.ms, s.vk, false);
        break;
      case Step::InjectedDown:
        (void)rig.key(s.ms, s.vk, true, true);
        break;
      case Step::InjectedUp:
        (void)rig.key(s.ms, s.vk, false, true);
        break;
      case Step::StateDown:
        rig.at(s.ms);
        rig.keyboard.set_down(s.vk, true);
        break;
      case Step::StateUp:
        rig.at(s.ms);
        rig.keyboard.set_down(s.vk, false);
        break;
      case Step::DesktopLost:
        rig.at(s.ms);
        rig.keyboard.set_desktop_open(false);
        break;
      case Step::DesktopBack:
        rig.at(s.ms);
        rig.keyboard.set_desktop_open(true);
        break;
      case Step::ToToggle:
        rig.at(s.ms);
        rig.set_mode(RecordingMode::Toggle);
        break;
      case Step::ToHold:
        rig.at(s.ms);
        rig.set_mode(RecordingMode::Hold);
        break;
    }
  }
}

using S = Step;
constexpr auto Caps = HotkeyKey::CapsLock;
constexpr auto Ctrl = HotkeyKey::Control;
constexpr auto Shift = HotkeyKey::Shift;
constexpr auto Hold = RecordingMode::Hold;
constexpr auto Toggle = RecordingMode::Toggle;

const std::vector<Case> kCases = {
    // Hold mode, Caps Lock.
    {"caps held one second records, release stops",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {1000, S::Up, vk::kCapital}},
     3000,
     "start,stop",
     0},
    {"caps tap under 300 ms is given back once",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {299, S::Up, vk::kCapital}},
     3000,
     "",
     1},
    {"caps held exactly 300 ms starts",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {300, S::Up, vk::kCapital}},
     3000,
     "start,stop",
     0},
    {"two presses within 300 ms: only the second one's detection starts",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital},
      {100, S::Up, vk::kCapital},
      {200, S::Down, vk::kCapital},
      {450, S::Up, vk::kCapital}},
     3000,
     "",
     2},
    {"second press of two held on: starts at its own 300 ms",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital},
      {100, S::Up, vk::kCapital},
      {200, S::Down, vk::kCapital},
      {600, S::Up, vk::kCapital}},
     3000,
     "start,stop",
     1},
    {"a letter within the first 300 ms: no recording, no give-back",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {100, S::Down, kA}, {150, S::Up, kA}, {800, S::Up, vk::kCapital}},
     3000,
     "",
     0},
    {"a letter during a caps recording does not cancel it",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {500, S::Down, kA}, {550, S::Up, kA}, {1000, S::Up, vk::kCapital}},
     3000,
     "start,stop",
     0},
    {"escape cancels a hold recording",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital},
      {500, S::Down, vk::kEscape},
      {600, S::Up, vk::kEscape},
      {1000, S::Up, vk::kCapital}},
     3000,
     "start,cancel,stop",
     0},
    {"a held escape cancels once",
     Caps,
     Hold,
     {{0, S::Down, vk::kEscape}, {50, S::Down, vk::kEscape}, {100, S::Down, vk::kEscape}},
     200,
     "cancel",
     0},
    {"caps auto-repeat changes nothing",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital},
      {250, S::Down, vk::kCapital},
      {280, S::Down, vk::kCapital},
      {700, S::Up, vk::kCapital}},
     3000,
     "start,stop",
     0},
    // Hold mode, Control and Shift.
    {"control held records, release stops",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl}, {1000, S::Up, vk::kLControl}},
     3000,
     "start,stop",
     0},
    {"second control is not a first press, one release is not a full release",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl},
      {100, S::Down, vk::kRControl},
      {500, S::Up, vk::kLControl},
      {900, S::Up, vk::kRControl}},
     3000,
     "start,stop",
     0},
    {"a letter during a control recording cancels it",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl}, {500, S::Down, kA}, {550, S::Up, kA}, {800, S::Up, vk::kLControl}},
     3000,
     "start,cancel",
     0},
    {"shift or alt during a control recording do not cancel",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kRControl},
      {400, S::Down, vk::kLShift},
      {450, S::Down, vk::kLMenu},
      {500, S::Up, vk::kLMenu},
      {550, S::Up, vk::kLShift},
      {900, S::Up, vk::kRControl}},
     3000,
     "start,stop",
     0},
    {"caps lock during a control recording is a combination",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl},
      {500, S::Down, vk::kCapital},
      {550, S::Up, vk::kCapital},
      {900, S::Up, vk::kLControl}},
     3000,
     "start,cancel",
     0},
    {"a quick control tap gives nothing back",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl}, {100, S::Up, vk::kLControl}},
     3000,
     "",
     0},
    {"a shift recording, both shifts",
     Shift,
     Hold,
     {{0, S::Down, vk::kRShift},
      {350, S::Down, vk::kLShift},
      {400, S::Up, vk::kRShift},
      {700, S::Up, vk::kLShift}},
     3000,
     "start,stop",
     0},
    // Our own injected keys are never the hotkey nor a combination.
    {"injected control presses start nothing",
     Ctrl,
     Hold,
     {{0, S::InjectedDown, vk::kLControl}, {600, S::InjectedUp, vk::kLControl}},
     3000,
     "",
     0},
    {"an injected letter does not cancel a control recording",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl},
      {500, S::InjectedDown, 0x56},
      {510, S::InjectedUp, 0x56},
      {800, S::Up, vk::kLControl}},
     3000,
     "start,stop",
     0},
    // Toggle mode.
    {"toggle: double press starts, the single caps taps are not given back",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {80, S::Up, vk::kCapital},
      {300, S::Down, vk::kCapital},
      {380, S::Up, vk::kCapital}},
     3000,
     "toggle",
     0},
    {"toggle: two double presses start and stop",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {80, S::Up, vk::kCapital},
      {300, S::Down, vk::kCapital},
      {380, S::Up, vk::kCapital},
      {2000, S::Down, vk::kCapital},
      {2080, S::Up, vk::kCapital},
      {2200, S::Down, vk::kCapital},
      {2280, S::Up, vk::kCapital}},
     4000,
     "toggle,toggle",
     0},
    {"toggle: key-downs 400 ms apart are a double press",
     Ctrl,
     Toggle,
     {{0, S::Down, vk::kLControl},
      {50, S::Up, vk::kLControl},
      {400, S::Down, vk::kLControl},
      {450, S::Up, vk::kLControl}},
     3000,
     "toggle",
     0},
    {"toggle: key-downs 401 ms apart are not",
     Ctrl,
     Toggle,
     {{0, S::Down, vk::kLControl},
      {50, S::Up, vk::kLControl},
      {401, S::Down, vk::kLControl},
      {450, S::Up, vk::kLControl}},
     3000,
     "",
     0},
    {"toggle: tap, letter, tap is no double press; the caps tap is given back at the letter",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {50, S::Up, vk::kCapital},
      {100, S::Down, kA},
      {120, S::Up, kA},
      {200, S::Down, vk::kCapital},
      {250, S::Up, vk::kCapital}},
     3000,
     "",
     2},
    // Two separate quick taps (key-downs 410 ms apart, no double press), the second released before the
    // first one's give-back is due: each flips the lock once.
    {"toggle: two separate quick caps taps each give back, from off",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {100, S::Up, vk::kCapital},
      {410, S::Down, vk::kCapital},
      {510, S::Up, vk::kCapital}},
     3000,
     "",
     2,
     false,
     false},
    {"toggle: two separate quick caps taps each give back, from on",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {100, S::Up, vk::kCapital},
      {410, S::Down, vk::kCapital},
      {510, S::Up, vk::kCapital}},
     3000,
     "",
     2,
     true,
     true},
    {"toggle: a quick tap, then a double press: the double press takes only its own taps",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {250, S::Up, vk::kCapital},
      {410, S::Down, vk::kCapital},
      {450, S::Up, vk::kCapital},
      {500, S::Down, vk::kCapital},
      {550, S::Up, vk::kCapital}},
     3000,
     "toggle",
     1,
     false,
     true},
    {"toggle: two waiting caps taps are both given back at a letter, and only then",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {100, S::Up, vk::kCapital},
      {410, S::Down, vk::kCapital},
      {450, S::Up, vk::kCapital},
      {500, S::Down, kA},
      {520, S::Up, kA}},
     3000,
     "",
     2,
     true,
     true},
    {"toggle: a long caps press is not a tap to give back",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital}, {300, S::Up, vk::kCapital}},
     3000,
     "",
     0},
    {"toggle: a second press within 400 ms after a long first press still toggles",
     Ctrl,
     Toggle,
     {{0, S::Down, vk::kLControl},
      {350, S::Up, vk::kLControl},
      {380, S::Down, vk::kLControl},
      {420, S::Up, vk::kLControl}},
     3000,
     "toggle",
     0},
    // Watchdogs.
    {"hold control: a release lost (both keys read up) stops at the next poll",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl}, {700, S::StateUp, vk::kLControl}},
     3000,
     "start,stop",
     0},
    {"hold caps: two polls without the input stop",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {400, S::DesktopLost}},
     3000,
     "start,stop",
     0},
    {"hold caps: a single failed poll does not",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {700, S::DesktopLost}, {1000, S::DesktopBack}, {2900, S::Up, vk::kCapital}},
     3000,
     "start,stop",
     0},
    {"hold caps: the key state reading caps up is a lost release",
     Caps,
     Hold,
     {{0, S::Down, vk::kCapital}, {600, S::StateUp, vk::kCapital}},
     3000,
     "start,stop",
     0},
    {"toggle: two polls without the input cancel the recording",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {50, S::Up, vk::kCapital},
      {100, S::Down, vk::kCapital},
      {150, S::Up, vk::kCapital},
      {400, S::DesktopLost}},
     3000,
     "toggle,cancel",
     0},
    // Decided mends.
    // A recording keeps the key and mode it was started with until it ends.
    {"hold recording, settings switched to toggle: the release still stops it",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl}, {600, S::ToToggle}, {900, S::Up, vk::kLControl}},
     3000,
     "start,stop",
     0},
    {"hold recording, settings switched to toggle: its watchdog still finds a lost release",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl}, {600, S::ToToggle}, {700, S::StateUp, vk::kLControl}},
     3000,
     "start,stop",
     0},
    {"toggle recording, settings switched to hold: a double press still stops it",
     Ctrl,
     Toggle,
     {{0, S::Down, vk::kLControl},
      {50, S::Up, vk::kLControl},
      {100, S::Down, vk::kLControl},
      {150, S::Up, vk::kLControl},
      {600, S::ToHold},
      {2000, S::Down, vk::kLControl},
      {2050, S::Up, vk::kLControl},
      {2100, S::Down, vk::kLControl},
      {2150, S::Up, vk::kLControl}},
     4000,
     "toggle,toggle",
     0},
    {"toggle recording, settings switched to hold: its watchdog still cancels when blind",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {50, S::Up, vk::kCapital},
      {100, S::Down, vk::kCapital},
      {150, S::Up, vk::kCapital},
      {300, S::ToHold},
      {400, S::DesktopLost}},
     3000,
     "toggle,cancel",
     0},
    {"a toggle recording's watchdog does not outlive it into a hold recording",
     Caps,
     Toggle,
     {{0, S::Down, vk::kCapital},
      {50, S::Up, vk::kCapital},
      {100, S::Down, vk::kCapital},
      {150, S::Up, vk::kCapital},
      {1000, S::Down, vk::kCapital},
      {1050, S::Up, vk::kCapital},
      {1100, S::Down, vk::kCapital},
      {1150, S::Up, vk::kCapital},
      {1200, S::ToHold},
      {1250, S::Down, vk::kCapital},
      {1600, S::DesktopLost}},
     4000,
     "toggle,toggle,start,stop",
     0},
    {"once the toggle recording ended, the new hold rules apply",
     Ctrl,
     Toggle,
     {{0, S::Down, vk::kLControl},
      {50, S::Up, vk::kLControl},
      {100, S::Down, vk::kLControl},
      {150, S::Up, vk::kLControl},
      {300, S::ToHold},
      {1000, S::Down, vk::kLControl},
      {1050, S::Up, vk::kLControl},
      {1100, S::Down, vk::kLControl},
      {1150, S::Up, vk::kLControl},
      {2000, S::Down, vk::kLControl},
      {2800, S::Up, vk::kLControl}},
     4000,
     "toggle,toggle,start,stop",
     0},
    {"a hotkey key released by our own injection is not a lost release",
     Shift,
     Hold,
     {{0, S::Down, vk::kLShift}, {500, S::InjectedUp, vk::kLShift}, {1900, S::Up, vk::kLShift}},
     3000,
     "start,stop",
     0},
    {"a missed release of the partner key does not swallow the next press",
     Ctrl,
     Hold,
     {{0, S::Down, vk::kLControl},
      {100, S::Down, kA},
      {150, S::Up, kA},
      {200, S::StateUp, vk::kLControl},
      {1000, S::Down, vk::kRControl},
      {2000, S::Up, vk::kRControl}},
     3000,
     "start,stop",
     0},
};

}  // namespace

TEST(KeyboardHook, ScriptedKeyEvents) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HookRig rig(c.key, c.mode);
    rig.keyboard.set_caps_locked(c.caps_on_before);
    play(rig, c.steps);
    rig.at(c.run_until_ms);
    EXPECT_EQ(rig.requests.calls(), c.calls);
    EXPECT_EQ(rig.keyboard.reinjections(), c.reinjections);
    if (c.caps_on_after) {
      EXPECT_EQ(rig.keyboard.caps_locked(), *c.caps_on_after);
    }
  }
}

TEST(KeyboardHook, OnlyRealCapsLockIsSwallowedAndOnlyWithTheCapsHotkey) {
  HookRig caps(Caps, Hold);
  EXPECT_TRUE(caps.key(0, vk::kCapital, true));
  EXPECT_TRUE(caps.key(10, vk::kCapital, true));  // auto-repeat too
  EXPECT_TRUE(caps.key(20, vk::kCapital, false));
  EXPECT_FALSE(caps.key(30, vk::kCapital, true, true, zz::platform::kReinjectTag));
  EXPECT_FALSE(caps.key(40, vk::kLControl, true));
  EXPECT_FALSE(caps.key(50, kA, true));
  for (auto key : {Ctrl, Shift}) {
    HookRig rig(key, Hold);
    int t = 0;
    for (std::uint32_t code : {vk::kCapital, vk::kLControl, vk::kRControl, vk::kLShift, vk::kRShift, kA}) {
      EXPECT_FALSE(rig.key(t += 10, code, true));
      EXPECT_FALSE(rig.key(t += 10, code, false));
    }
  }
  // A change of hotkey takes effect with the next event, without a new hook.
  caps.config->lock_ignoring_poison()->hotkey_key = Ctrl;
  EXPECT_FALSE(caps.key(100, vk::kCapital, true));
}

TEST(KeyboardHook, CapsGiveBackTimingInToggleMode) {
  HookRig rig(Caps, Toggle);
  (void)rig.key(0, vk::kCapital, true);
  (void)rig.key(100, vk::kCapital, false);
  rig.at(549);
  EXPECT_EQ(rig.keyboard.reinjections(), 0);
  rig.at(550);  // 450 ms after the tap's key-up
  EXPECT_EQ(rig.keyboard.reinjections(), 1);
  rig.at(5000);
  EXPECT_EQ(rig.keyboard.reinjections(), 1);
  // A letter within 450 ms gives it back at once; the delayed one then does nothing.
  (void)rig.key(6000, vk::kCapital, true);
  (void)rig.key(6050, vk::kCapital, false);
  (void)rig.key(6100, kA, true);
  rig.at(6100);
  EXPECT_EQ(rig.keyboard.reinjections(), 2);
  rig.at(8000);
  EXPECT_EQ(rig.keyboard.reinjections(), 2);
}

TEST(KeyboardHook, LogLines) {
  zz::log::LogCapture capture;
  {
    HookRig rig(Ctrl, Hold);
    (void)rig.key(0, vk::kLControl, true);
    (void)rig.key(500, kA, true);
    (void)rig.key(600, vk::kCapital, true);
    (void)rig.key(650, vk::kCapital, false);
    (void)rig.key(700, vk::kCapital, true, true, zz::platform::kReinjectTag);
    (void)rig.key(701, vk::kCapital, false, true, zz::platform::kReinjectTag);
  }
  const std::string t = kTarget;
  EXPECT_TRUE(capture.contains(Level::Info, t + "detected hotkey hold — starting recording"));
  EXPECT_TRUE(capture.contains(Level::Info, t + "combo key during hold (vk=0x41) — cancelling recording"));
  EXPECT_TRUE(capture.contains(Level::Info, t + "caps event: down flags=0x0 extra=0x0"));
  EXPECT_TRUE(capture.contains(Level::Info, t + "caps event: up flags=0x80 extra=0x0"));
  EXPECT_TRUE(capture.contains(Level::Info, t + "caps event (injected): msg=0x100 extra=0x7a7a0ca9"));
  EXPECT_TRUE(capture.contains(Level::Info, t + "caps event (injected): msg=0x101 extra=0x7a7a0ca9"));
  {
    HookRig rig(Caps, Hold);
    rig.keyboard.set_reinject_inserted(1);
    (void)rig.key(0, vk::kCapital, true);
    (void)rig.key(1000, vk::kCapital, false);
    (void)rig.key(2000, vk::kCapital, true);
    (void)rig.key(2100, vk::kCapital, false);
    rig.at(2200);
  }
  EXPECT_TRUE(capture.contains(Level::Info, t + "hotkey released — stopping recording"));
  EXPECT_TRUE(capture.contains(Level::Info, t + "quick caps tap — re-injecting caps toggle"));
  EXPECT_TRUE(capture.contains(Level::Warn,
                               t + "caps re-injection: SendInput inserted 1/2 events (UIPI/BlockInput)"));
  {
    HookRig rig(Ctrl, Toggle);
    (void)rig.key(0, vk::kLControl, true);
    (void)rig.key(50, vk::kLControl, false);
    (void)rig.key(100, vk::kLControl, true);
    rig.keyboard.set_desktop_open(false);
    rig.at(2000);
  }
  EXPECT_TRUE(capture.contains(Level::Info, t + "detected double-tap — toggling recording state"));
  EXPECT_TRUE(
      capture.contains(Level::Warn, t + "toggle watchdog: secure desktop / hook blind during recording — "
                                        "cancelling (discarding possibly-locked-screen audio)"));
  {
    HookRig rig(Ctrl, Hold);
    (void)rig.key(0, vk::kLControl, true);
    rig.keyboard.set_down(vk::kLControl, false);
    rig.at(2000);
  }
  EXPECT_TRUE(capture.contains(
      Level::Warn,
      t + "hold watchdog: hotkey release lost (secure desktop / hook blind) — stopping recording"));
}

TEST(KeyboardHook, ProbeTestCountsMissesAndRefusals) {
  // Probes the hook never sees: blind at the third poll (the first has nothing to compare yet).
  {
    HookRig rig(Caps, Hold);
    rig.keyboard.set_probes_seen(false);
    (void)rig.key(0, vk::kCapital, true);
    rig.at(1299);
    EXPECT_EQ(rig.requests.calls(), "start");
    rig.at(1800);
    EXPECT_EQ(rig.requests.calls(), "start,stop");
  }
  // Probes the system refuses count as a miss at once: blind at the second poll.
  {
    HookRig rig(Caps, Hold);
    rig.keyboard.set_probe_accepted(false);
    (void)rig.key(0, vk::kCapital, true);
    rig.at(800);
    EXPECT_EQ(rig.requests.calls(), "start");
    rig.at(1300);
    EXPECT_EQ(rig.requests.calls(), "start,stop");
  }
  // Seen probes keep the watchdog quiet; the hook counts them.
  {
    HookRig rig(Caps, Hold);
    (void)rig.key(0, vk::kCapital, true);
    rig.at(5000);
    EXPECT_EQ(rig.requests.calls(), "start");
    EXPECT_GE(rig.hook->probe_count(), 8u);
    (void)rig.key(5100, vk::kCapital, false);
    rig.at(6000);
    EXPECT_EQ(rig.timers.pending(), 0u);  // the watchdog ended with the release
  }
}

TEST(KeyboardHook, ToggleWatchdogEndsWhenNothingRecords) {
  HookRig rig(Ctrl, Toggle);
  // Stop by double press: the second watchdog ends at its first poll, and the first one with it.
  for (int base : {0, 1000}) {
    (void)rig.key(base, vk::kLControl, true);
    (void)rig.key(base + 50, vk::kLControl, false);
    (void)rig.key(base + 100, vk::kLControl, true);
    (void)rig.key(base + 150, vk::kLControl, false);
  }
  EXPECT_EQ(rig.requests.calls(), "toggle,toggle");
  rig.at(1700);
  EXPECT_EQ(rig.timers.pending(), 0u);
}

TEST(KeyboardHook, AReleaseTheListenerIsAboutToDeliverIsNotLost) {
  // The key state reads Control up just before the watchdog's poll (800 ms), the release event comes 3 ms
  // after it: an ordinary release, not a lost one.
  zz::log::LogCapture capture;
  HookRig rig(Ctrl, Hold);
  (void)rig.key(0, vk::kLControl, true);
  rig.at(797);
  rig.keyboard.set_down(vk::kLControl, false);
  (void)rig.key(803, vk::kLControl, false);
  rig.at(3000);
  EXPECT_EQ(rig.requests.calls(), "start,stop");
  const std::string t = kTarget;
  EXPECT_TRUE(capture.contains(Level::Info, t + "hotkey released — stopping recording"));
  EXPECT_FALSE(capture.contains(
      Level::Warn,
      t + "hold watchdog: hotkey release lost (secure desktop / hook blind) — stopping recording"));
  // The same with Caps Lock, whose watchdog also runs the probe test.
  HookRig caps(Caps, Hold);
  (void)caps.key(0, vk::kCapital, true);
  caps.at(799);
  caps.keyboard.set_down(vk::kCapital, false);
  (void)caps.key(802, vk::kCapital, false);
  caps.at(3000);
  EXPECT_EQ(caps.requests.calls(), "start,stop");
  EXPECT_FALSE(capture.contains(
      Level::Warn,
      t + "hold watchdog: hotkey release lost (secure desktop / hook blind) — stopping recording"));
}

TEST(KeyboardHook, AReleaseOrCombinationWhileTheHoldAsksForItsStartEndsThatRecording) {
  // Hold detection has marked the hold and asks for the start; the listener handles the key events at either
  // side of the start's flag. Whatever the order, the recording that hold starts is ended: a release stops
  // it, a combination key or an Escape cancels it (a release after the Escape does not turn that into a
  // stop), and no watchdog is left polling.
  struct Key {
    std::uint32_t vk;
    bool down;
  };
  struct Ending {
    const char* name;
    HotkeyKey key;
    std::uint32_t hotkey;
    std::vector<Key> inside;  // handled while the start is asked for
    std::vector<Key> later;   // 50 ms apart from 350 ms on
    const char* calls;
    const char* line;
  };
  const std::string t = kTarget;
  const std::uint32_t esc = vk::kEscape;
  const char* released = "hotkey released — stopping recording";
  const char* combination = "combo key during hold (vk=0x41) — cancelling recording";
  // clang-format off
  const std::vector<Ending> endings = {
      {"caps lock released", Caps, vk::kCapital, {{vk::kCapital, false}}, {}, "start,stop", released},
      {"control released", Ctrl, vk::kLControl, {{vk::kLControl, false}}, {}, "start,stop", released},
      {"shift released", Shift, vk::kRShift, {{vk::kRShift, false}}, {}, "start,stop", released},
      {"a letter with control", Ctrl, vk::kRControl, {{kA, true}}, {{kA, false}, {vk::kRControl, false}},
       "start,cancel", combination},
      {"a letter with shift", Shift, vk::kLShift, {{kA, true}}, {{kA, false}, {vk::kLShift, false}},
       "start,cancel", combination},
      // Escape leaves a Caps Lock hold standing: its release later finds no recording.
      {"escape with caps lock", Caps, vk::kCapital, {{esc, true}}, {{esc, false}, {vk::kCapital, false}},
       "start,cancel,stop", released},
      {"escape then the release", Caps, vk::kCapital, {{esc, true}, {vk::kCapital, false}}, {{esc, false}},
       "start,cancel", released},
  };
  // clang-format on
  for (const auto& e : endings) {
    for (bool after_flag : {false, true}) {
      SCOPED_TRACE(::testing::Message() << e.name << (after_flag ? ", after" : ", before") << " the flag");
      zz::log::LogCapture capture;
      HookRig rig(e.key, Hold);
      (void)rig.key(0, e.hotkey, true);
      auto ending = [&rig, &e] {
        for (const auto& k : e.inside) (void)rig.key_now(k.vk, k.down);
      };
      (after_flag ? rig.requests.after_start : rig.requests.before_start) = ending;
      rig.at(300);
      int ms = 350;
      for (const auto& k : e.later) (void)rig.key(std::exchange(ms, ms + 50), k.vk, k.down);
      rig.at(3000);
      EXPECT_EQ(rig.requests.calls(), e.calls);
      EXPECT_FALSE(rig.requests.is_recording());
      EXPECT_EQ(rig.timers.pending(), 0u);
      EXPECT_TRUE(capture.contains(Level::Info, t + "detected hotkey hold — starting recording"));
      EXPECT_TRUE(capture.contains(Level::Info, t + e.line));
      // The next press is a hold of its own.
      (void)rig.key(4000, e.hotkey, true);
      (void)rig.key(5000, e.hotkey, false);
      rig.at(6000);
      EXPECT_EQ(rig.requests.calls(), std::string(e.calls) + ",start,stop");
    }
  }
}
