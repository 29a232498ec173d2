#include "platform/linux/x11_keysyms.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/key_injector.hpp"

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
    case 0xA4:
      return XK_Alt_L;
    case 0xA5:
      return XK_Alt_R;
    case 0x5B:
      return XK_Super_L;
    case 0x5C:
      return XK_Super_R;
    case 0x0D:
      return XK_Return;
    case 0x20:
      return XK_space;
    default:
      break;
  }
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 0x70 && code <= 0x87) return XK_F1 + (code - 0x70);
  return NoSymbol;
}

}  // namespace zz::platform::linux_backend
