#pragma once
// The hotkey's key sets and the modifier keys that never count as a combination, in the virtual-key codes the
// platform's listener reports.
#include <array>
#include <cstdint>
#include <span>

#include "platform/virtual_keys.hpp"
#include "settings/app_settings.hpp"

namespace zz::hotkey {

namespace vk = platform::vk;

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
