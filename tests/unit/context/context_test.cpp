#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "context/app_context.hpp"
#include "context/permissions.hpp"
#include "context/program_icons.hpp"
#include "context/web_assets.hpp"

namespace zz::context {
namespace {

std::string sha256_b64(const std::vector<std::uint8_t>& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string b(64, '\0');
  b.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b.data()), d, static_cast<int>(n))));
  return b;
}

TEST(WebAssets, ServesTheEmbeddedPageAndItsScriptByExactPath) {
  const auto table = embedded_web_assets();
  auto page = table.get_asset("/index.html");
  ASSERT_TRUE(page);
  const std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);

  // The module script named by the page is in the table, and the one script hash is its SHA-256.
  auto pos = html.find("src=\"");
  ASSERT_NE(pos, std::string::npos);
  const std::string src = html.substr(pos + 5, html.find('"', pos + 5) - pos - 5);
  auto script = table.get_asset(src);
  ASSERT_TRUE(script) << src;
  auto hashes = table.page_script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::Script);
  EXPECT_EQ(std::string(hashes[0].value), "'sha256-" + sha256_b64(*script) + "'");
  EXPECT_EQ(hashes[0].value.size(), 53u);
  EXPECT_EQ(table.page_script_hashes("/anything").size(), 1u);

  for (const char* absent : {"index.html", "/INDEX.html", "/index.html/", "/favicon.ico", "", "/"}) {
    EXPECT_FALSE(table.get_asset(absent)) << absent;
  }
}

TEST(ProgramIcon, EverySizeFrom16To256IsAPictureOfItsOwnSize) {
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  const auto icons = zz::context::program_icons();
  ASSERT_EQ(icons.size(), std::size(sizes));
  auto be32 = [](std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           b[at + 3];
  };
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const auto& icon = icons[i];
    EXPECT_EQ(icon.size, sizes[i]);
    ASSERT_GT(icon.png.size(), 33u);
    // The PNG signature, then IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    EXPECT_EQ(std::string(icon.png.begin() + 1, icon.png.begin() + 4), "PNG");
    EXPECT_EQ(std::string(icon.png.begin() + 12, icon.png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(icon.png, 16), sizes[i]);
    EXPECT_EQ(be32(icon.png, 20), sizes[i]);
    EXPECT_EQ(icon.png[24], 8);
    EXPECT_EQ(icon.png[25], 6);
  }
}

TEST(WebAssets, ListsStoredSlotsInPathOrder) {
  const auto slots = embedded_web_assets().list_assets();
  ASSERT_FALSE(slots.empty());
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_LT(slots[i - 1].path, slots[i].path);
  for (const auto& s : slots) {
    EXPECT_TRUE(s.path.starts_with("/"));
    EXPECT_TRUE(brotli_decode(s.stored)) << s.path;
  }
}

TEST(WebAssets, DamagedOrTruncatedStreamsGiveNothing) {
  const auto slot = embedded_web_assets().list_assets()[0];
  std::vector<std::uint8_t> bytes(slot.stored.begin(), slot.stored.end());
  EXPECT_FALSE(brotli_decode(std::span(bytes).first(bytes.size() / 2)));
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_decode(garbage));
  bytes.push_back(0x42);  // trailing bytes after a complete stream
  EXPECT_FALSE(brotli_decode(bytes));
  EXPECT_FALSE(brotli_decode({}));
}

TEST(WebAssets, MediaTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-X.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-X.css"), "text/css");
  EXPECT_EQ(mime_type_for("/assets/logo.png"), "image/png");
  EXPECT_EQ(mime_type_for("/x.bin"), "application/octet-stream");
}

TEST(Permissions, TableGrants106KeysOf38DoubleGrantsToBothWindowsAndTheNotificationToMain) {
  const auto t = build_permission_table();
  EXPECT_EQ(t.granted.size(), 107u);
  EXPECT_TRUE(t.refused.empty());
  EXPECT_FALSE(t.gate_app_commands);
  size_t doubled = 0;
  for (const auto& [key, grants] : t.granted) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    if (grants.size() == 2) ++doubled;
    for (const auto& g : grants) {
      EXPECT_EQ(g.origin, PageOrigin::Local);
      const std::vector<std::string> windows = key == "plugin:notification|notify"
                                                   ? std::vector<std::string>{"main"}
                                                   : std::vector<std::string>{"floating", "main"};
      EXPECT_EQ(g.window_patterns, windows) << key;
      EXPECT_TRUE(g.webview_patterns.empty());
    }
  }
  EXPECT_EQ(doubled, 38u);
  EXPECT_EQ(t.granted.at("plugin:dialog|save").size(), 2u);
  EXPECT_EQ(t.granted.at("plugin:dialog|open").size(), 1u);
}

TEST(Permissions, GateDecisions) {
  const auto t = build_permission_table();
  struct Case {
    std::string name, window;
    PageOrigin origin;
    GateDecision::Kind kind;
    std::string module, command, error;
  };
  using K = GateDecision::Kind;
  const Case cases[] = {
      {"plugin:event|listen", "main", PageOrigin::Local, K::ShellCommand, "event", "listen", ""},
      {"plugin:event|unlisten", "floating", PageOrigin::Local, K::ShellCommand, "event", "unlisten", ""},
      {"plugin:dialog|save", "floating", PageOrigin::Local, K::ShellCommand, "dialog", "save", ""},
      {"plugin:app|version", "main", PageOrigin::Local, K::ShellCommand, "app", "version", ""},
      {"plugin:notification|notify", "main", PageOrigin::Local, K::ShellCommand, "notification", "notify",
       ""},
      {"plugin:notification|notify", "floating", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:notification|notify not allowed by ACL"},
      {"plugin:window|maximize", "main", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|set_size", "floating", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:webview|create_webview_window", "main", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:webview|create_webview_window not allowed by ACL"},
      {"plugin:event|listen", "other", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", "main", PageOrigin::Remote, K::Refused, "", "",
       "Command plugin:event|listen not allowed by ACL"},
      {"plugin:Event|listen", "main", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:Event|listen not allowed by ACL"},
      {"plugin:event|listen ", "main", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:event|listen  not allowed by ACL"},
      {"plugin:event|list", "main", PageOrigin::Local, K::Refused, "", "",
       "Command plugin:event|list not allowed by ACL"},
      {"plugin:", "main", PageOrigin::Local, K::Refused, "", "", "Command plugin: not allowed by ACL"},
      {"cancel_recording", "floating", PageOrigin::Local, K::AppCommand, "", "", ""},
      {"plugin", "main", PageOrigin::Local, K::AppCommand, "", "", ""},
      {"no_such_command", "other", PageOrigin::Remote, K::AppCommand, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto d = check_invoke(t, c.name, c.window, c.window, c.origin);
    EXPECT_EQ(d.kind, c.kind) << c.name << " from " << c.window;
    EXPECT_EQ(d.module, c.module) << c.name;
    EXPECT_EQ(d.command, c.command) << c.name;
    EXPECT_EQ(d.error, c.error) << c.name;
  }
}

TEST(AppContext, VersionTextsParseOnlyAsThreeDecimalParts) {
  auto v = parse_semver("1.0.0");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(parse_semver("12.34.56")->minor, 34u);
  for (const char* bad : {"", "1", "1.0", "1.0.", "1..0", "1.0.0.", "1.0.0-rc1", "v1.0.0", "1.+0.0", " 1.0.0",
                          "1.0.99999999999999999999999"}) {
    auto r = parse_semver(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid version: ") + bad);
  }
}

TEST(AppContext, ConfigurationValues) {
  const auto ctx = build_app_context(embedded_web_assets());
  EXPECT_EQ(ctx.config.product_name, "Zeru Zavuz");
  EXPECT_EQ(ctx.config.version, "1.0.0");
  EXPECT_EQ(ctx.config.identifier, "ai.razived.zeru-zavuz");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Zeru Zavuz");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 500);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.resizable && w.decorations && !w.skip_taskbar && !w.incognito);
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 0u);
  EXPECT_EQ(ctx.package.description.size(), 59u);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(ctx.default_window_icon.width, 16u);
  EXPECT_TRUE(ctx.assets.get_asset("/index.html"));
}

}  // namespace
}  // namespace zz::context
