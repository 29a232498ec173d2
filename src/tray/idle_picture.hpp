#pragma once
// The idle picture is a black glyph on a transparent ground, which vanishes on a dark panel. Before it is
// shown it is drawn in the foreground colour the tray host publishes, or, when the host publishes none,
// given a light outline that shows on dark panels and hardly changes it on light ones. The active pictures
// (amber, blue) show on both and stay as they are. Pure functions on decoded pictures.
#include <optional>

#include "platform/rgba_image.hpp"

namespace zz::tray {

inline constexpr platform::Rgb kOutlineColour{255, 255, 255};
// How far the outline reaches beyond the glyph, in pixels of the 88-pixel picture: about 1.5 pixels once a
// tray has scaled it down to 22, the least that still reads as a line there. The glyph keeps more than this
// from the picture's edges, so the outline is never cut off.
inline constexpr int kOutlineRadius = 6;

// Every pixel takes `colour`; its opacity stays, so the glyph keeps its shape and its edges.
[[nodiscard]] platform::RgbaImage recolour(const platform::RgbaImage& image, platform::Rgb colour);

// The picture drawn over a halo of `colour`: each pixel within `radius` (straight-line distance) of the
// glyph gets the halo at the opacity of the most opaque glyph pixel in reach, and the picture is composited
// over it (straight alpha). A radius under 1, an empty or a malformed picture come back unchanged.
[[nodiscard]] platform::RgbaImage outline(const platform::RgbaImage& image, platform::Rgb colour, int radius);

// The idle picture as the tray shows it: in the host's foreground colour when it publishes one, otherwise
// with the light outline.
[[nodiscard]] platform::RgbaImage legible_idle_picture(const platform::RgbaImage& idle,
                                                       std::optional<platform::Rgb> host_foreground);

}  // namespace zz::tray
