#pragma once
// HotkeyManager, the second managed record: the hotkey configuration that the keyboard hook thread reads on
// every key event, the atomic `is_recording` flag that decides each start, stop and cancel request exactly
// once, and the Escape shortcut registered only while a recording runs. The hotkey module makes the
// requests; the recording module clears the flag and releases Escape itself when it cancels or hits the soft
// cap, so both read this record here rather than each other.
// Owner: the application (built by `run` right after AppState, alive for the whole run).
// Locks: the configuration's mutex is held only while its two fields are written or read (and while the
// change is logged); no other lock is taken under it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/global_shortcuts.hpp"
#include "settings/app_settings.hpp"
#include "util/guarded.hpp"

namespace zz::state {

// The one shortcut this program registers with the desktop: Escape, no modifiers.
inline constexpr const char* kEscapeShortcut = "Escape";

struct HotkeyConfig {
  settings::RecordingMode recording_mode = settings::RecordingMode::Hold;
  settings::HotkeyKey hotkey_key = settings::HotkeyKey::CapsLock;
  bool operator==(const HotkeyConfig&) const = default;
};

// The configuration cell shared between the manager and the hook thread.
using SharedHotkeyConfig = std::shared_ptr<util::Guarded<HotkeyConfig>>;

class HotkeyManager {
 public:
  // Hold mode and Caps Lock, no shortcut of its own, not recording.
  HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // The handle given to the hook thread; it reads the pair on every key event.
  [[nodiscard]] SharedHotkeyConfig config() const { return config_; }
  // A copy of the pair (the hook's own reading; a poisoned lock still gives the last stored pair).
  [[nodiscard]] HotkeyConfig current_config() const;

  // Stores the pair for the hook's next key event and logs INFO "hotkey config updated: {:?} + {:?}".
  void set_hotkey_config(settings::HotkeyKey key, settings::RecordingMode mode);

  // Escape is held exactly while `is_recording` stands: both calls bring the desktop's registration in line
  // with the flag as it is when they run (call them after changing it). The desktop carries out each change
  // on its main thread, so a start's registration and a stop's release, asked for from two threads, could
  // arrive in either order; here one caller at a time talks to the desktop and goes on until the flag
  // stops changing, so the last change asked for is the one that stays. A caller that finds another at work
  // leaves its change to it and returns at once.
  // A refused registration is logged as WARN "register Esc shortcut failed: {}"; a failed release is
  // dropped.
  void register_esc_shortcut(platform::GlobalShortcuts& shortcuts);
  void unregister_esc_shortcut(platform::GlobalShortcuts& shortcuts);

  // True from a start request until a stop or cancel takes it back; decided by one exchange per request.
  [[nodiscard]] std::atomic<bool>& is_recording() { return is_recording_; }
  // A shortcut of the hotkey itself: never set (the hook reads the hotkey).
  [[nodiscard]] const std::optional<std::string>& registered() const { return registered_; }

 private:
  void sync_escape(platform::GlobalShortcuts& shortcuts);

  SharedHotkeyConfig config_;
  std::optional<std::string> registered_;
  std::atomic<bool> is_recording_{false};

  struct EscapeSync {
    std::uint64_t changes = 0;  // calls so far; the caller at work compares it after each change it made
    bool busy = false;          // a caller is talking to the desktop
    bool maybe_held = false;    // a registration was asked for since the last release (it may have failed)
  };
  std::mutex escape_mutex_;  // guards escape_; never held while the desktop is called
  EscapeSync escape_;
};

}  // namespace zz::state
