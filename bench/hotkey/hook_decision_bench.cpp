// The keyboard hook's decision for one key event (goal: under 20 us median), on the paths a day of typing
// takes: other keys while idle, the hotkey's press and release, and typing during a recording.
#include <benchmark/benchmark.h>

#include "hotkey/keyboard_hook.hpp"
#include "platform/fake/fake_keyboard.hpp"

namespace {

using zz::hotkey::Duration;
using zz::hotkey::Instant;

// A clock that moves 1 ms per reading and timers that are dropped: the decision alone is measured.
class SteppingTimers final : public zz::hotkey::HookTimers {
 public:
  Instant now() const override { return t_ += std::chrono::milliseconds(1); }
  void after(Duration, std::function<void()>) override {}

 private:
  mutable Instant t_{};
};

class NullRequests final : public zz::hotkey::HotkeyRequests {
 public:
  void start_recording_on_hold() override {}
  void stop_recording_if_active() override {}
  void cancel_recording_if_active() override {}
  void toggle_recording() override {}
  bool is_recording() const override { return false; }
};

struct Rig {
  explicit Rig(zz::settings::HotkeyKey key, zz::settings::RecordingMode mode)
      : config(
            std::make_shared<zz::util::Guarded<zz::state::HotkeyConfig>>(zz::state::HotkeyConfig{mode, key})),
        hook(zz::hotkey::KeyboardHook::create(config, requests, keyboard, timers)) {}
  zz::state::SharedHotkeyConfig config;
  NullRequests requests;
  zz::platform::fake::FakeKeyboard keyboard;
  SteppingTimers timers;
  std::shared_ptr<zz::hotkey::KeyboardHook> hook;
};

void BM_OtherKeyWhileIdle(benchmark::State& state) {
  Rig rig(zz::settings::HotkeyKey::CapsLock, zz::settings::RecordingMode::Hold);
  bool down = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.hook->handle_key_event({.vk = 0x41, .down = down}));
    down = !down;
  }
}
BENCHMARK(BM_OtherKeyWhileIdle);

void BM_HotkeyPressAndRelease(benchmark::State& state) {
  const auto mode = state.range(0) ? zz::settings::RecordingMode::Toggle : zz::settings::RecordingMode::Hold;
  Rig rig(zz::settings::HotkeyKey::CapsLock, mode);
  bool down = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.hook->handle_key_event({.vk = 0x14, .down = down}));
    down = !down;
  }
}
BENCHMARK(BM_HotkeyPressAndRelease)->Arg(0)->Arg(1)->ArgName("toggle");

void BM_TypingDuringAHold(benchmark::State& state) {
  Rig rig(zz::settings::HotkeyKey::Shift, zz::settings::RecordingMode::Hold);
  (void)rig.hook->handle_key_event({.vk = 0xA0, .down = true});
  bool down = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.hook->handle_key_event({.vk = 0x45, .down = down}));
    down = !down;
  }
}
BENCHMARK(BM_TypingDuringAHold);

}  // namespace
