#pragma once
// The virtual-key codes the hook decides on (the platform's listener maps its own key codes to these), the
// hotkey's key sets and the modifier keys that never count as a combination.
#include <array>
#include <cstdint>
#include <span>

#include "settings/app_settings.hpp"

namespace zz::hotkey {

namespace vk {
inline constexpr std::uint32_t kCapital = 0x14;
inline constexpr std::uint32_t kEscape = 0x1B;
inline constexpr std::uint32_t kShift = 0x10;
inline constexpr std::uint32_t kControl = 0x11;
inline constexpr std::uint32_t kMenu = 0x12;
inline constexpr std::uint32_t kLWin = 0x5B;
inline constexpr std::uint32_t kRWin = 0x5C;
inline constexpr std::uint32_t kLShift = 0xA0;
inline constexpr std::uint32_t kRShift = 0xA1;
inline constexpr std::uint32_t kLControl = 0xA2;
inline constexpr std::uint32_t kRControl = 0xA3;
inline constexpr std::uint32_t kLMenu = 0xA4;
inline constexpr std::uint32_t kRMenu = 0xA5;
}  // namespace vk

// The keys of one hotkey: a left/right pair, or Caps Lock alone.
[[nodiscard]] inline std::span<const std::uint32_t> key_set(settings::HotkeyKey key) {
  static constexpr std::array<std::uint32_t, 2> kControlSet{vk::kLControl, vk::kRControl};
  static constexpr std::array<std::uint32_t, 2> kShiftSet{vk::kLShift, vk::kRShift};
  static constexpr std::array<std::uint32_t, 1> kCapsSet{vk::kCapital};
  switch (key) {
    case settings::HotkeyKey::Control:
      return kControlSet;
    case settings::HotkeyKey::Shift:
      return kShiftSet;
    case settings::HotkeyKey::CapsLock:
      break;
  }
  return kCapsSet;
}

[[nodiscard]] inline bool in_key_set(settings::HotkeyKey key, std::uint32_t code) {
  for (auto k : key_set(key))
    if (k == code) return true;
  return false;
}

// Shift, Control, Alt (generic and sided) and the two Windows keys.
[[nodiscard]] constexpr bool is_modifier(std::uint32_t code) {
  return code == vk::kShift || code == vk::kControl || code == vk::kMenu || code == vk::kLWin ||
         code == vk::kRWin || (code >= vk::kLShift && code <= vk::kRMenu);
}

}  // namespace zz::hotkey
