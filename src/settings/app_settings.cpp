#include "settings/app_settings.hpp"

namespace zz::settings {

std::string_view json_text(HotkeyKey key) {
  switch (key) {
    case HotkeyKey::Control:
      return "control";
    case HotkeyKey::Shift:
      return "shift";
    case HotkeyKey::CapsLock:
      return "capslock";
  }
  return "capslock";
}

std::string_view json_text(RecordingMode mode) { return mode == RecordingMode::Toggle ? "toggle" : "hold"; }

std::string_view debug_name(HotkeyKey key) {
  switch (key) {
    case HotkeyKey::Control:
      return "Control";
    case HotkeyKey::Shift:
      return "Shift";
    case HotkeyKey::CapsLock:
      return "CapsLock";
  }
  return "CapsLock";
}

std::string_view debug_name(RecordingMode mode) { return mode == RecordingMode::Toggle ? "Toggle" : "Hold"; }

std::optional<HotkeyKey> hotkey_key_from_json_text(std::string_view text) {
  for (auto k : {HotkeyKey::Control, HotkeyKey::Shift, HotkeyKey::CapsLock})
    if (json_text(k) == text) return k;
  return std::nullopt;
}

std::optional<RecordingMode> recording_mode_from_json_text(std::string_view text) {
  for (auto m : {RecordingMode::Hold, RecordingMode::Toggle})
    if (json_text(m) == text) return m;
  return std::nullopt;
}

}  // namespace zz::settings
