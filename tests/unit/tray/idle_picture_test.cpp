// The idle picture made legible: recolouring to the host's foreground and the light outline, on small
// pictures whose every pixel can be checked, and on the real idle picture.
#include "tray/idle_picture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tray/tray_icon.hpp"

namespace zz::tray {
namespace {

using platform::Rgb;
using platform::RgbaImage;

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
};

RgbaImage image(std::uint32_t w, std::uint32_t h, const std::vector<Px>& px) {
  RgbaImage img{w, h, {}};
  for (const auto& p : px) {
    for (int v : {p.r, p.g, p.b, p.a}) img.rgba.push_back(static_cast<std::uint8_t>(v));
  }
  return img;
}

std::vector<Px> pixels(const RgbaImage& img) {
  std::vector<Px> out;
  for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4)
    out.push_back({img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]});
  return out;
}

std::string show(const std::vector<Px>& px) {
  std::string s;
  for (const auto& p : px)
    s += "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
         std::to_string(p.a) + ") ";
  return s;
}

constexpr Px T{0, 0, 0, 0};          // transparent
constexpr Px K{0, 0, 0, 255};        // the black glyph
constexpr Px W{255, 255, 255, 255};  // the outline, fully opaque
constexpr Rgb kWhite{255, 255, 255};

TEST(IdlePicture, RecolourKeepsEveryPixelsOpacity) {
  const auto in = image(4, 1, {K, T, {10, 20, 30, 128}, {200, 0, 0, 1}});
  EXPECT_EQ(
      pixels(recolour(in, {221, 222, 223})),
      (std::vector<Px>{{221, 222, 223, 255}, {221, 222, 223, 0}, {221, 222, 223, 128}, {221, 222, 223, 1}}));
}

TEST(IdlePicture, OutlinePixelByPixel) {
  const Px H{0, 0, 0, 128};  // a half-covered edge pixel of the glyph
  struct Case {
    const char* name;
    RgbaImage in;
    int radius;
    std::vector<Px> out;
  } cases[] = {
      {"a row: the ring reaches exactly the radius, the glyph stays black",
       image(9, 1, {T, T, T, T, K, T, T, T, T}),
       2,
       {T, T, W, W, K, W, W, T, T}},
      {"the reach is a disc: diagonals beyond the radius stay clear",
       image(3, 3, {T, T, T, T, K, T, T, T, T}),
       1,
       {T, W, T, W, K, W, T, W, T}},
      {"a diagonal within the radius is covered",
       image(3, 3, {T, T, T, T, K, T, T, T, T}),
       2,
       {W, W, W, W, K, W, W, W, W}},
      {"a glyph at the picture's edge: the ring is cut there, nothing wraps to the other side",
       image(4, 1, {K, T, T, T}),
       1,
       {K, W, T, T}},
      // A lone half-covered pixel: the halo takes its opacity; itself half black over half white.
      {"a half-covered pixel alone",
       image(3, 1, {T, H, T}),
       1,
       {{255, 255, 255, 128}, {85, 85, 85, 192}, {255, 255, 255, 128}}},
      // Beside a full pixel the halo is opaque: the edge pixel becomes grey, fully opaque.
      {"a half-covered edge beside the glyph",
       image(3, 1, {K, H, T}),
       1,
       {K, {127, 127, 127, 255}, {255, 255, 255, 128}}},
      {"radius 0 changes nothing", image(3, 1, {T, K, T}), 0, {T, K, T}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = pixels(outline(c.in, kWhite, c.radius));
    EXPECT_EQ(got, c.out) << show(got);
  }
}

TEST(IdlePicture, OutlineLeavesEmptyAndMalformedPicturesAlone) {
  const RgbaImage empty{};
  EXPECT_EQ(outline(empty, kWhite, 6), empty);
  const RgbaImage short_of_bytes{2, 2, {0, 0, 0, 255}};
  EXPECT_EQ(outline(short_of_bytes, kWhite, 6), short_of_bytes);
}

TEST(IdlePicture, HostForegroundWinsOverTheOutline) {
  const auto idle = load_tray_icon(TrayState::Idle);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(legible_idle_picture(*idle, Rgb{230, 230, 230}), recolour(*idle, {230, 230, 230}));
  EXPECT_EQ(legible_idle_picture(*idle, std::nullopt), outline(*idle, kOutlineColour, kOutlineRadius));
}

// The real picture: the glyph is untouched, a ring that shows is added around it, and the glyph keeps the
// ring's reach from every border, so no tray cuts the ring off.
TEST(IdlePicture, RealIdlePictureGetsAWholeRing) {
  const auto idle = load_tray_icon(TrayState::Idle);
  ASSERT_TRUE(idle) << idle.error();
  const auto before = pixels(*idle);
  const auto after = pixels(legible_idle_picture(*idle, std::nullopt));
  ASSERT_EQ(before.size(), after.size());
  const auto r = static_cast<std::size_t>(kOutlineRadius);
  int glyph = 0, ring = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::size_t x = i % idle->width, y = i / idle->width;
    if (before[i].a == 255) {
      ++glyph;
      EXPECT_EQ(after[i], before[i]) << x << "," << y;
      EXPECT_TRUE(x >= r && y >= r && x + r < idle->width && y + r < idle->height) << x << "," << y;
    } else if (after[i].a > 0) {
      ++ring;
    }
  }
  EXPECT_GT(glyph, 0);
  EXPECT_GT(ring, glyph / 2);  // a ring that shows, not a hairline
}

}  // namespace
}  // namespace zz::tray
