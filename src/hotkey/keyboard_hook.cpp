#include "hotkey/keyboard_hook.hpp"

#include <vector>

#include "hotkey/virtual_keys.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::hotkey {
namespace {

// The message words of a key event, as the records of the hook show them.
constexpr std::uint32_t kMsgKeyDown = 0x100;
constexpr std::uint32_t kMsgKeyUp = 0x101;
constexpr std::uint32_t kFlagUp = 0x80;

}  // namespace

std::shared_ptr<KeyboardHook> KeyboardHook::create(state::SharedHotkeyConfig config, HotkeyRequests& requests,
                                                   platform::Keyboard& keyboard, HookTimers& timers) {
  return std::make_shared<KeyboardHook>(std::move(config), requests, keyboard, timers);
}

KeyboardHook::KeyboardHook(state::SharedHotkeyConfig config, HotkeyRequests& requests,
                           platform::Keyboard& keyboard, HookTimers& timers)
    : config_(std::move(config)), requests_(requests), keyboard_(keyboard), timers_(timers) {}

state::HotkeyConfig KeyboardHook::config() const { return *config_->lock_ignoring_poison(); }

bool KeyboardHook::swallows(std::uint32_t vk) const {
  return vk == vk::kCapital && config().hotkey_key == settings::HotkeyKey::CapsLock;
}

HookState KeyboardHook::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool KeyboardHook::handle_key_event(const platform::KeyEvent& event) {
  const std::uint32_t code = event.vk;
  if (event.injected) {
    // Our own events pass untouched and never count as the hotkey or a combination.
    if (event.extra == platform::kProbeTag) {
      probe_counter_.fetch_add(1);
      return false;
    }
    if (code == vk::kCapital) {
      log::info(log::target::kKeyboardHook, "caps event (injected): msg={:#x} extra={:#x}",
                event.down ? kMsgKeyDown : kMsgKeyUp, event.extra);
    }
    if (!event.down) {
      std::lock_guard lock(mutex_);
      if (state_.held_keys.contains(code)) state_.released_by_injection.insert(code);
    }
    return false;
  }

  // Read before the state's lock: the manager's flag is not ours to read under it.
  const bool flagged = requests_.is_recording();
  const state::HotkeyConfig configured = config();
  state::HotkeyConfig cfg;
  {
    std::lock_guard lock(mutex_);
    cfg = rules_locked(configured, flagged);
  }
  const settings::HotkeyKey key = cfg.hotkey_key;
  const bool swallow = key == settings::HotkeyKey::CapsLock && code == vk::kCapital;
  const bool in_set = in_key_set(key, code);

  {
    std::lock_guard lock(mutex_);
    if (event.down) {
      // A key already down: the system's auto-repeat.
      if (!state_.held_keys.insert(code).second) return swallow;
    } else {
      state_.held_keys.erase(code);
    }
    state_.released_by_injection.erase(code);
  }
  if (event.down && in_set) drop_partners_reported_up(code, key);

  bool first_press = false;
  bool full_release = false;
  {
    std::lock_guard lock(mutex_);
    int held = 0;
    for (auto k : key_set(key)) held += state_.held_keys.contains(k) ? 1 : 0;
    first_press = event.down && in_set && held == 1;
    full_release = !event.down && in_set && held == 0;
  }

  if (code == vk::kCapital) {
    log::info(log::target::kKeyboardHook, "caps event: {} flags={:#x} extra={:#x}",
              event.down ? "down" : "up", event.down ? 0u : kFlagUp, event.extra);
  } else if (code == vk::kEscape && event.down) {
    bool cancel_now = true;  // else hold detection cancels once the start it asks for is decided
    {
      std::lock_guard lock(mutex_);
      if (state_.hold_starting) {
        // After a release already left there, the stop comes first and this cancel would find nothing.
        if (state_.hold_end == HookState::HoldEnd::None) state_.hold_end = HookState::HoldEnd::Cancel;
        cancel_now = false;
      }
    }
    if (cancel_now) requests_.cancel_recording_if_active();
  }

  if (event.down && !in_set && !is_modifier(code)) {
    std::size_t give_back = 0;
    bool cancel = false;
    bool cancel_now = true;  // else hold detection cancels once the start it asks for is decided
    {
      std::lock_guard lock(mutex_);
      state_.combo = true;
      // Waiting Caps Lock taps are given back at once, before the key that came after them.
      give_back = state_.pending_caps_taps.size();
      state_.pending_caps_taps.clear();
      if (key != settings::HotkeyKey::CapsLock && state_.hold_active) {
        state_.hold_active = false;
        state_.press_time.reset();
        state_.recording_config.reset();
        cancel = true;
        if (state_.hold_starting) {
          state_.hold_end = HookState::HoldEnd::Cancel;
          cancel_now = false;
        }
      }
    }
    // Timers are started once the state's lock is released: no lock is taken under another.
    if (give_back > 0) caps_reinject_now(give_back);
    if (cancel) {
      log::info(log::target::kKeyboardHook, "combo key during hold (vk={:#x}) — cancelling recording", code);
      if (cancel_now) requests_.cancel_recording_if_active();
    }
    return false;
  }
  if (!in_set) return false;

  if (cfg.recording_mode == settings::RecordingMode::Toggle) {
    if (event.down)
      on_toggle_key_down(key);
    else
      on_toggle_key_up(key);
  } else if (first_press) {
    on_hold_press(key);
  } else if (full_release) {
    on_hold_release(key);
  }
  return swallow;
}

state::HotkeyConfig KeyboardHook::rules_locked(const state::HotkeyConfig& configured, bool flagged) {
  if (state_.recording_config) {
    const bool runs = state_.recording_config->recording_mode == settings::RecordingMode::Hold
                          ? state_.hold_active
                          : flagged;
    if (runs) return *state_.recording_config;
    state_.recording_config.reset();
  }
  return configured;
}

void KeyboardHook::drop_partners_reported_up(std::uint32_t code, settings::HotkeyKey key) {
  // A partner key still counted as held may have lost its release; the system's key state decides.
  std::vector<std::uint32_t> candidates;
  {
    std::lock_guard lock(mutex_);
    for (auto k : key_set(key))
      if (k != code && state_.held_keys.contains(k) && !state_.released_by_injection.contains(k))
        candidates.push_back(k);
  }
  if (candidates.empty()) return;
  std::vector<std::uint32_t> gone;
  for (auto k : candidates)
    if (!keyboard_.key_down(k)) gone.push_back(k);
  if (gone.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto k : gone) state_.held_keys.erase(k);
}

void KeyboardHook::on_hold_press(settings::HotkeyKey key) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    state_.press_time = timers_.now();
    state_.combo = false;
    state_.hold_active = false;
    seq = ++state_.press_seq;
  }
  timers_.after(kHoldDelay, [self = shared_from_this(), seq, key] { self->hold_detect(seq, key); });
}

void KeyboardHook::on_hold_release(settings::HotkeyKey key) {
  std::unique_lock lock(mutex_);
  if (state_.hold_active) {
    state_.press_time.reset();
    state_.hold_active = false;
    state_.recording_config.reset();
    // While hold detection still asks for the start, the stop is left to it, to follow the start; an Escape
    // or a combination already left there keeps its cancel.
    const bool stop_now = !state_.hold_starting;
    if (!stop_now && state_.hold_end == HookState::HoldEnd::None) state_.hold_end = HookState::HoldEnd::Stop;
    lock.unlock();
    log::info(log::target::kKeyboardHook, "hotkey released — stopping recording");
    if (stop_now) requests_.stop_recording_if_active();
    return;
  }
  const bool quick = !state_.combo && state_.press_time && timers_.now() - *state_.press_time < kQuickTap;
  state_.press_time.reset();
  state_.hold_active = false;
  lock.unlock();
  if (key == settings::HotkeyKey::CapsLock && quick) {
    log::info(log::target::kKeyboardHook, "quick caps tap — re-injecting caps toggle");
    caps_reinject_now();
  }
}

void KeyboardHook::on_toggle_key_down(settings::HotkeyKey key) {
  const Instant now = timers_.now();
  std::unique_lock lock(mutex_);
  if (!state_.combo && state_.last_tap_time) {
    const Duration since = now > *state_.last_tap_time ? now - *state_.last_tap_time : Duration::zero();
    if (since <= kDoublePressWindow) {
      // The double press takes the tap it pairs with; an older tap still waiting keeps its give-back.
      std::erase(state_.pending_caps_taps, *state_.last_tap_time);
      state_.last_tap_time.reset();
      state_.combo = false;
      state_.press_time.reset();
      // A start keeps this key and toggle mode until it ends; after a stop the flag is down and the
      // settings' rules come back with the next event.
      state_.recording_config = state::HotkeyConfig{settings::RecordingMode::Toggle, key};
      const std::uint64_t seq = ++state_.toggle_seq;
      log::info(log::target::kKeyboardHook, "detected double-tap — toggling recording state");
      lock.unlock();
      requests_.toggle_recording();
      start_toggle_watchdog(seq);
      return;
    }
  }
  state_.press_time = now;
  state_.combo = false;
}

void KeyboardHook::on_toggle_key_up(settings::HotkeyKey key) {
  const Instant now = timers_.now();
  std::optional<Instant> pending;
  {
    std::lock_guard lock(mutex_);
    if (state_.press_time && !state_.combo) {
      const Instant tap = *state_.press_time;
      state_.last_tap_time = tap;
      if (key == settings::HotkeyKey::CapsLock && now - tap < kQuickTap) {
        state_.pending_caps_taps.push_back(tap);
        pending = tap;
      }
    }
    state_.press_time.reset();
  }
  if (pending) {
    timers_.after(kDelayedCapsGiveBack,
                  [self = shared_from_this(), tap = *pending] { self->delayed_caps_reinject(tap); });
  }
}

}  // namespace zz::hotkey
