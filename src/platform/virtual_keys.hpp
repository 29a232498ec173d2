#pragma once
// Windows virtual-key codes, the program's one key vocabulary: the hotkeys are written in them, the key
// listener maps the platform's key codes to them and the injector sends them.
#include <cstdint>

namespace zz::platform::vk {

inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kCapital = 0x14;
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kV = 0x56;
inline constexpr std::uint16_t kLWin = 0x5B;
inline constexpr std::uint16_t kRWin = 0x5C;
inline constexpr std::uint16_t kF1 = 0x70;
inline constexpr std::uint16_t kF24 = 0x87;
inline constexpr std::uint16_t kLShift = 0xA0;
inline constexpr std::uint16_t kRShift = 0xA1;
inline constexpr std::uint16_t kLControl = 0xA2;
inline constexpr std::uint16_t kRControl = 0xA3;
inline constexpr std::uint16_t kLMenu = 0xA4;
inline constexpr std::uint16_t kRMenu = 0xA5;
// Unassigned in the virtual-key table: the key a listener reports the watchdogs' probe with (the probe is
// no key of any keyboard).
inline constexpr std::uint16_t kProbe = 0xE8;

}  // namespace zz::platform::vk
