#include "context/app_context.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/windows.hpp"

namespace zz::context {
namespace {

// The logo at 16 by 16: a dark-blue rounded square, a light-blue bar (the cursor), three dots and a white
// "a".
constexpr std::size_t kIconBytes = std::size_t{16} * 16 * 4;

constexpr std::array<std::uint8_t, kIconBytes> make_icon() {
  std::array<std::uint8_t, kIconBytes> px{};
  const char* rows[16] = {
      " ############## ",  //
      "################",  //
      "################",  //
      "##c#############",  //
      "##c#############",  //
      "##c######wwww###",  //
      "##c#########ww##",  //
      "##c######wwwww##",  //
      "##c.#o#O#w##ww##",  //
      "##c######wwwww##",  //
      "##c#############",  //
      "##c#############",  //
      "################",  //
      "################",  //
      "################",  //
      " ############## ",  //
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      switch (rows[y][x]) {
        case ' ':
          a = 0;
          break;
        case '#':
          r = 0x12;
          g = 0x2a;
          b = 0x5c;
          break;
        case 'c':
        case '.':
        case 'o':
        case 'O':
          r = 0x7d;
          g = 0xd3;
          b = 0xfc;
          break;
        case 'w':
          r = 0xff;
          g = 0xff;
          b = 0xff;
          break;
        default:
          break;
      }
      const int i = (y * 16 + x) * 4;
      px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

std::span<const std::uint8_t> default_icon_pixels() { return kIcon; }

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return fail(fmt::format("invalid version: {}", text));
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || (i < 2 && (next == end || *next != '.')))
      return fail(fmt::format("invalid version: {}", text));
    p = next + (i < 2 ? 1 : 0);
  }
  if (p != end) return fail(fmt::format("invalid version: {}", text));
  return v;
}

AppContext build_app_context(WebAssetTable assets) {
  AppContext ctx;
  ctx.config.product_name = "Zeru Zavuz";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "ai.razived.zeru-zavuz";

  WindowConfig main;
  main.label = platform::kMainWindow;
  main.page = "index.html";
  main.title = "Zeru Zavuz";
  main.width = 800;
  main.height = 500;
  main.visible = false;
  ctx.config.windows.push_back(main);

  ctx.config.dev_url = "http://localhost:1420/";
  ctx.config.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                             "icons/icon.icns", "icons/icon.ico"};

  ctx.package.name = "Zeru Zavuz";
  auto version = parse_semver("1.0.0");
  if (!version) throw std::runtime_error(version.error());
  ctx.package.version = *version;
  ctx.package.authors = "you";
  ctx.package.description = "Zeru Zavuz \u2014 global voice-to-text desktop tool by Razived";
  ctx.package.crate_name = "zeru-zavuz";

  ctx.permissions = build_permission_table();
  ctx.assets = assets;
  ctx.default_window_icon = {kIcon, 16, 16};
  return ctx;
}

}  // namespace zz::context
