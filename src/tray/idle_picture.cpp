#include "tray/idle_picture.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zz::tray {
namespace {

bool well_formed(const platform::RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

// Rounded integer division for non-negative values.
std::uint8_t div_round(std::uint64_t num, std::uint64_t den) {
  return static_cast<std::uint8_t>((num + den / 2) / den);
}

}  // namespace

platform::RgbaImage recolour(const platform::RgbaImage& image, platform::Rgb colour) {
  platform::RgbaImage out = image;
  for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
    out.rgba[i] = colour.r;
    out.rgba[i + 1] = colour.g;
    out.rgba[i + 2] = colour.b;
  }
  return out;
}

platform::RgbaImage outline(const platform::RgbaImage& image, platform::Rgb colour, int radius) {
  if (radius < 1 || !well_formed(image)) return image;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  auto alpha = [&](int x, int y) { return image.rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3]; };

  // The halo's opacity: the most opaque glyph pixel within the radius (a dilation by a disc).
  std::vector<std::uint8_t> halo(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t best = 0;
      for (int dy = -radius; dy <= radius && best < 255; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        for (int dx = -radius; dx <= radius; ++dx) {
          const int xx = x + dx;
          if (xx < 0 || xx >= w || dx * dx + dy * dy > radius * radius) continue;
          best = std::max(best, alpha(xx, yy));
        }
      }
      halo[static_cast<std::size_t>(y) * w + x] = best;
    }
  }

  // The picture over the halo: a = as + ah (1 - as), c = (cs as + ch ah (1 - as)) / a, in 8-bit steps.
  platform::RgbaImage out = image;
  const std::uint8_t halo_rgb[3] = {colour.r, colour.g, colour.b};
  for (std::size_t p = 0; p < halo.size(); ++p) {
    std::uint8_t* px = &out.rgba[p * 4];
    const std::uint64_t as = px[3], ah = halo[p];
    const std::uint64_t a = as * 255 + ah * (255 - as);  // the result's opacity, times 255
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) px[c] = div_round(px[c] * as * 255 + halo_rgb[c] * ah * (255 - as), a);
    px[3] = div_round(a, 255);
  }
  return out;
}

platform::RgbaImage legible_idle_picture(const platform::RgbaImage& idle,
                                         std::optional<platform::Rgb> host_foreground) {
  if (host_foreground) return recolour(idle, *host_foreground);
  return outline(idle, kOutlineColour, kOutlineRadius);
}

}  // namespace zz::tray
