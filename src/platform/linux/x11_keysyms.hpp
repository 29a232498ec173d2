#pragma once
// Between X key symbols and Windows virtual-key codes, both directions: the symbol a code stands for (the
// key listener asking a key's state, the injector sending it) and the code of a symbol the listener heard.
#include <cstdint>

namespace zz::platform::linux_backend {

// NoSymbol (0) for the probe and for codes without a symbol. The result is an X KeySym.
[[nodiscard]] unsigned long keysym_of_vk(std::uint32_t code);

// The virtual-key code of an X keysym (0 when the key has none; kOtherKey for keys the table lacks).
inline constexpr std::uint32_t kOtherKey = 0x0E;
[[nodiscard]] std::uint32_t vk_of_keysym(unsigned long keysym);

}  // namespace zz::platform::linux_backend
