#pragma once
// The application context: everything the desktop shell must know before the application exists. Built once,
// on the context thread, then owned by the shell and only read.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.hpp"
#include "context/web_assets.hpp"
#include "util/result.hpp"

namespace zz::context {

struct WindowConfig {
  std::string label;
  std::string page;  // a path into the embedded front end
  std::string title;
  double width = 0;
  double height = 0;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool fullscreen = false, maximized = false;
  bool drag_drop = true;
  bool incognito = false;  // the web view keeps its profile: web storage lasts across runs
  bool zoom_hotkeys = false;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 8-bit RGBA, not premultiplied
  std::uint32_t width = 0, height = 0;
};

struct AppContext {
  AppConfig config;
  WebAssetTable assets;
  PermissionTable permissions;
  PackageInfo package;
  WindowIcon default_window_icon;
};

// "major.minor.patch", each part decimal digits only.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// Assembles the context around `assets`. Throws (never returns a partial context) when a built-in text
// cannot be parsed, which the fixed values here cannot cause; the thread that builds it then ends without a
// context, which the start-up reports with its own exit code.
[[nodiscard]] AppContext build_app_context(WebAssetTable assets);

// The 16 by 16 default window icon (1024 bytes of RGBA).
[[nodiscard]] std::span<const std::uint8_t> default_icon_pixels();

}  // namespace zz::context
