#pragma once
// The hook's surroundings in tests: a recorder of the manager's requests (with the flag as the manager keeps
// it), the scripted keyboard and the manual clock, wired to one hook.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hotkey/keyboard_hook.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "support/manual_timers.hpp"

namespace zz::testing {

class RecordedRequests final : public hotkey::HotkeyRequests {
 public:
  // A key event the listener handles while hold detection asks for the start: just before the start's
  // flag is raised, or just after. Each runs once.
  std::function<void()> before_start;
  std::function<void()> after_start;

  void start_recording_on_hold() override {
    if (auto fn = std::exchange(before_start, nullptr)) fn();
    note("start", true);
    if (auto fn = std::exchange(after_start, nullptr)) fn();
  }
  void stop_recording_if_active() override { note("stop", false); }
  void cancel_recording_if_active() override { note("cancel", false); }
  void toggle_recording() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("toggle");
    recording_ = !recording_;
  }
  [[nodiscard]] bool is_recording() const override {
    std::lock_guard lock(mutex_);
    return recording_;
  }
  void set_recording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
  }
  // The calls so far, joined by commas ("start,stop").
  [[nodiscard]] std::string calls() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& c : calls_) out += (out.empty() ? "" : ",") + c;
    return out;
  }

 private:
  void note(const char* what, bool flag) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(what);
    recording_ = flag;
  }
  mutable std::mutex mutex_;  // guards calls_ and recording_
  std::vector<std::string> calls_;
  bool recording_ = false;
};

struct HookRig {
  explicit HookRig(settings::HotkeyKey key = settings::HotkeyKey::CapsLock,
                   settings::RecordingMode mode = settings::RecordingMode::Hold)
      : config(std::make_shared<util::Guarded<state::HotkeyConfig>>(state::HotkeyConfig{mode, key})),
        hook(hotkey::KeyboardHook::create(config, requests, keyboard, timers)) {
    keyboard.run([h = hook](const platform::KeyEvent& e) { return h->handle_key_event(e); },
                 [](Result<void>) {});
  }
  // Moves the clock to `ms` after the start (timers fire on the way), then plays the event.
  // The system's key state follows every event, ours included (an injected release lifts the key in the
  // system's count whatever the user's finger does).
  bool key(int ms, std::uint32_t vk, bool down, bool injected = false, std::uint32_t extra = 0) {
    at(ms);
    if (extra != platform::kProbeTag) keyboard.set_down(vk, down);
    return keyboard.deliver({.vk = vk, .down = down, .injected = injected, .extra = extra});
  }
  // A key event at the present instant, as the listener delivers it (no timer fires on the way).
  bool key_now(std::uint32_t vk, bool down) {
    keyboard.set_down(vk, down);
    return keyboard.deliver({.vk = vk, .down = down});
  }
  void at(int ms) { timers.advance_to(hotkey::Instant{} + std::chrono::milliseconds(ms)); }
  void set_mode(settings::RecordingMode mode) { config->lock_ignoring_poison()->recording_mode = mode; }

  state::SharedHotkeyConfig config;
  RecordedRequests requests;
  platform::fake::FakeKeyboard keyboard;
  ManualTimers timers;
  std::shared_ptr<hotkey::KeyboardHook> hook;
};

}  // namespace zz::testing
