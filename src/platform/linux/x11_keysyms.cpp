#include "platform/linux/x11_keysyms.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

#include "platform/virtual_keys.hpp"

namespace zz::platform::linux_backend {
namespace {

// The keys the listener names by code; letters, digits and F keys are the ranges in vk_of_keysym.
constexpr std::array<std::pair<KeySym, std::uint32_t>, 34> kVkOfKeysym{{
    {XK_Caps_Lock, 0x14}, {XK_Shift_L, 0xA0},
    {XK_Shift_R, 0xA1},   {XK_Control_L, 0xA2},
    {XK_Control_R, 0xA3}, {XK_Alt_L, 0xA4},
    {XK_Meta_L, 0xA4},    {XK_Alt_R, 0xA5},
    {XK_Meta_R, 0xA5},    {XK_ISO_Level3_Shift, 0xA5},
    {XK_Super_L, 0x5B},   {XK_Super_R, 0x5C},
    {XK_Escape, 0x1B},    {XK_BackSpace, 0x08},
    {XK_Tab, 0x09},       {XK_ISO_Left_Tab, 0x09},
    {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D},
    {XK_Pause, 0x13},     {XK_space, 0x20},
    {XK_Prior, 0x21},     {XK_Next, 0x22},
    {XK_End, 0x23},       {XK_Home, 0x24},
    {XK_Left, 0x25},      {XK_Up, 0x26},
    {XK_Right, 0x27},     {XK_Down, 0x28},
    {XK_Print, 0x2C},     {XK_Insert, 0x2D},
    {XK_Delete, 0x2E},    {XK_Menu, 0x5D},
    {XK_Num_Lock, 0x90},  {XK_Scroll_Lock, 0x91},
}};

}  // namespace

// The key symbol a virtual-key code stands for; NoSymbol for the probe and for codes we have no symbol for.
KeySym keysym_of_vk(std::uint32_t code) {
  switch (code) {
    case vk::kCapital:
      return XK_Caps_Lock;
    case vk::kEscape:
      return XK_Escape;
    case vk::kLShift:
      return XK_Shift_L;
    case vk::kRShift:
      return XK_Shift_R;
    case vk::kLControl:
      return XK_Control_L;
    case vk::kRControl:
      return XK_Control_R;
    case vk::kLMenu:
      return XK_Alt_L;
    case vk::kRMenu:
      return XK_Alt_R;
    case vk::kLWin:
      return XK_Super_L;
    case vk::kRWin:
      return XK_Super_R;
    case vk::kReturn:
      return XK_Return;
    case vk::kSpace:
      return XK_space;
    default:
      break;
  }
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= vk::kF1 && code <= vk::kF24) return XK_F1 + (code - vk::kF1);
  return NoSymbol;
}

std::uint32_t vk_of_keysym(unsigned long ks) {
  if (ks == NoSymbol) return 0;
  for (const auto& [sym, code] : kVkOfKeysym)
    if (sym == ks) return code;
  if (ks >= XK_a && ks <= XK_z) return 'A' + static_cast<std::uint32_t>(ks - XK_a);
  if (ks >= XK_A && ks <= XK_Z) return 'A' + static_cast<std::uint32_t>(ks - XK_A);
  if (ks >= XK_0 && ks <= XK_9) return '0' + static_cast<std::uint32_t>(ks - XK_0);
  if (ks >= XK_F1 && ks <= XK_F24) return 0x70 + static_cast<std::uint32_t>(ks - XK_F1);
  return kOtherKey;
}

}  // namespace zz::platform::linux_backend
