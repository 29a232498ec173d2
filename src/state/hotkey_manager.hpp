#pragma once
// HotkeyManager, the second managed record: the hotkey configuration that the keyboard hook thread reads on
// every key event, and the atomic `is_recording` flag that decides each start, stop and cancel request
// exactly once. The hotkey module makes the requests (and keeps Escape's registration in line with the flag);
// the recording module clears the flag itself when it cancels or hits the soft cap, so both read this record
// here rather than each other. Owner: the application (built by `run` right after AppState, alive for the
// whole run). Locks: the configuration's mutex is held only while its two fields are written or read (and
// while the change is logged); no other lock is taken under it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "settings/app_settings.hpp"
#include "util/guarded.hpp"

namespace zz::state {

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

  // True from a start request until a stop or cancel takes it back; decided by one exchange per request.
  [[nodiscard]] std::atomic<bool>& is_recording() { return is_recording_; }
  // A shortcut of the hotkey itself: never set (the hook reads the hotkey).
  [[nodiscard]] const std::optional<std::string>& registered() const { return registered_; }

 private:
  SharedHotkeyConfig config_;
  std::optional<std::string> registered_;
  std::atomic<bool> is_recording_{false};
};

}  // namespace zz::state
