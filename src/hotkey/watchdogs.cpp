// What the hook needs time or the system's view of the keyboard for: hold detection, the hold and toggle
// watchdogs and the Caps Lock give-back. Each runs as a timer callback of the hook's timers.
#include <algorithm>
#include <utility>

#include "hotkey/keyboard_hook.hpp"
#include "hotkey/virtual_keys.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::hotkey {

void KeyboardHook::hold_detect(std::uint64_t seq, settings::HotkeyKey key) {
  {
    std::lock_guard lock(mutex_);
    // A newer press, a release or a combination since this press: nothing to start.
    if (state_.press_seq != seq || !state_.press_time || state_.combo || state_.hold_active) return;
    state_.hold_active = true;
    state_.recording_config = state::HotkeyConfig{settings::RecordingMode::Hold, key};
    state_.hold_starting = true;
    state_.hold_end = HookState::HoldEnd::None;
  }
  log::info(log::target::kKeyboardHook, "detected hotkey hold — starting recording");
  requests_.start_recording_on_hold();
  // A release, a combination or an Escape handled before the start's decision could not end a recording
  // yet: it is made now, after it.
  HookState::HoldEnd end = HookState::HoldEnd::None;
  {
    std::lock_guard lock(mutex_);
    state_.hold_starting = false;
    end = std::exchange(state_.hold_end, HookState::HoldEnd::None);
  }
  if (end == HookState::HoldEnd::Stop) {
    requests_.stop_recording_if_active();
  } else if (end == HookState::HoldEnd::Cancel) {
    requests_.cancel_recording_if_active();
  } else {
    start_hold_watchdog(key);
  }
}

void KeyboardHook::start_hold_watchdog(settings::HotkeyKey key) {
  auto probe = std::make_shared<ProbeTest>();
  probe->last_count = probe_counter_.load();
  timers_.after(kWatchdogPoll,
                [self = shared_from_this(), key, probe] { self->hold_watchdog_poll(key, probe); });
}

bool KeyboardHook::reads_down(std::uint32_t code) {
  {
    // Released by our own injection while the user may still hold it: not a lost release.
    std::lock_guard lock(mutex_);
    if (state_.released_by_injection.contains(code) && state_.held_keys.contains(code)) return true;
  }
  return keyboard_.key_down(code);
}

void KeyboardHook::hold_watchdog_poll(settings::HotkeyKey key, const std::shared_ptr<ProbeTest>& probe) {
  {
    std::lock_guard lock(mutex_);
    if (!state_.hold_active) return;
  }
  // The recording keeps its hold rules whatever the settings became: this watchdog runs until it ends.
  // Written with any_of: the same test as a short-circuit loop sends clang-tidy's optional-access analysis
  // into minutes of work.
  const auto keys = key_set(key);
  const bool down = std::any_of(keys.begin(), keys.end(), [this](std::uint32_t k) { return reads_down(k); });
  probe->up_polls = down ? 0 : probe->up_polls + 1;
  // Up at two polls in a row: a release the listener was about to deliver has long been handled by then.
  bool lost = probe->up_polls >= 2;
  // With Caps Lock the probe test also finds a keyboard taken away (the key state alone would read it held).
  if (key == settings::HotkeyKey::CapsLock && probe_poll(*probe)) lost = true;
  if (!lost) {
    timers_.after(kWatchdogPoll,
                  [self = shared_from_this(), key, probe] { self->hold_watchdog_poll(key, probe); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!state_.hold_active) return;
    log::warn(log::target::kKeyboardHook,
              "hold watchdog: hotkey release lost (secure desktop / hook blind) — stopping recording");
    state_.press_time.reset();
    state_.hold_active = false;
    state_.recording_config.reset();
    for (auto k : key_set(key)) {
      state_.held_keys.erase(k);
      state_.released_by_injection.erase(k);
    }
  }
  requests_.stop_recording_if_active();
}

void KeyboardHook::start_toggle_watchdog(std::uint64_t seq) {
  auto probe = std::make_shared<ProbeTest>();
  probe->last_count = probe_counter_.load();
  timers_.after(kWatchdogPoll,
                [self = shared_from_this(), seq, probe] { self->toggle_watchdog_poll(seq, probe); });
}

void KeyboardHook::toggle_watchdog_poll(std::uint64_t seq, const std::shared_ptr<ProbeTest>& probe) {
  // Runs for as long as its recording does, whatever the settings' mode became meanwhile; a later double
  // press, or a recording started by a hold, is watched by its own watchdog.
  if (!requests_.is_recording()) return;
  {
    std::lock_guard lock(mutex_);
    if (state_.toggle_seq != seq || state_.hold_active) return;
  }
  if (!probe_poll(*probe)) {
    timers_.after(kWatchdogPoll,
                  [self = shared_from_this(), seq, probe] { self->toggle_watchdog_poll(seq, probe); });
    return;
  }
  log::warn(log::target::kKeyboardHook,
            "toggle watchdog: secure desktop / hook blind during recording — cancelling (discarding "
            "possibly-locked-screen audio)");
  requests_.cancel_recording_if_active();
}

bool KeyboardHook::probe_poll(ProbeTest& probe) {
  if (keyboard_.input_desktop_open())
    probe.desktop_failures = 0;
  else
    ++probe.desktop_failures;
  if (probe.probe_sent) {
    const std::uint64_t count = probe_counter_.load();
    probe.misses = count == probe.last_count ? probe.misses + 1 : 0;
    probe.last_count = count;
  }
  probe.probe_sent = keyboard_.send_probe();
  if (probe.desktop_failures >= 2) return true;
  if (!probe.probe_sent) ++probe.misses;
  return probe.misses >= 2;
}

void KeyboardHook::caps_reinject_now(std::size_t taps) {
  timers_.after(Duration::zero(), [self = shared_from_this(), taps] {
    for (std::size_t i = 0; i < taps; ++i) self->reinject_caps_toggle();
  });
}

void KeyboardHook::delayed_caps_reinject(Instant tap) {
  {
    std::lock_guard lock(mutex_);
    // Gone when a double press or a combination took it.
    const auto it = std::ranges::find(state_.pending_caps_taps, tap);
    if (it == state_.pending_caps_taps.end()) return;
    state_.pending_caps_taps.erase(it);
  }
  reinject_caps_toggle();
}

void KeyboardHook::reinject_caps_toggle() {
  const int inserted = keyboard_.reinject_caps();
  if (inserted < 2)
    log::warn(log::target::kKeyboardHook,
              "caps re-injection: SendInput inserted {}/2 events (UIPI/BlockInput)", inserted);
}

}  // namespace zz::hotkey
