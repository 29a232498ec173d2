#pragma once
// A decoded picture as the program keeps it (tray icons, clipboard images).
#include <cstdint>
#include <vector>

namespace zz::platform {

// An opaque colour, 8 bits a channel.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// width x height pixels, 4 bytes each (R, G, B, A, 8 bits each), rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace zz::platform
