#pragma once
// The user's preferences. The live copy sits in AppState::app_settings; the lasting one in settings.json.
// Field order is the key order of every text written and the element order of the array form.
#include <optional>
#include <string>
#include <string_view>

namespace zz::settings {

enum class HotkeyKey { Control, Shift, CapsLock };
enum class RecordingMode { Hold, Toggle };

struct AppSettings {
  HotkeyKey hotkey_key = HotkeyKey::CapsLock;
  RecordingMode recording_mode = RecordingMode::Hold;
  bool auto_paste = true;
  std::string theme = "system";  // stored and returned, never interpreted here
  bool auto_start = false;
  std::optional<std::string> audio_device_id;  // none: the system's default input device
  bool has_completed_onboarding = false;
  bool operator==(const AppSettings&) const = default;
};

// JSON texts: "control", "shift", "capslock"; "hold", "toggle".
[[nodiscard]] std::string_view json_text(HotkeyKey key);
[[nodiscard]] std::string_view json_text(RecordingMode mode);
// Names in log lines: "Control", "Shift", "CapsLock"; "Hold", "Toggle".
[[nodiscard]] std::string_view debug_name(HotkeyKey key);
[[nodiscard]] std::string_view debug_name(RecordingMode mode);

[[nodiscard]] std::optional<HotkeyKey> hotkey_key_from_json_text(std::string_view text);
[[nodiscard]] std::optional<RecordingMode> recording_mode_from_json_text(std::string_view text);

}  // namespace zz::settings
