#pragma once
// The X key symbol a Windows virtual-key code stands for: one table for the key listener (asking a key's
// state) and the injector (sending it).
#include <cstdint>

namespace zz::platform::linux_backend {

// NoSymbol (0) for the probe and for codes without a symbol. The result is an X KeySym.
[[nodiscard]] unsigned long keysym_of_vk(std::uint32_t code);

}  // namespace zz::platform::linux_backend
