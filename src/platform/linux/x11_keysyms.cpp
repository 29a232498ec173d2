#include "platform/linux/x11_keysyms.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/virtual_keys.hpp"

namespace zz::platform::linux_backend {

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

}  // namespace zz::platform::linux_backend
