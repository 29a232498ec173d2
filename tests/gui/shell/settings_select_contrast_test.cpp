// The Settings page's drop-down lists as the program draws them: the real shell, the front end embedded in
// the program, WebKitGTK's own drawing of form controls, read back from the X server. Inside each list's box
// the chosen value must stand out from the box (WCAG contrast of at least 4.5:1) in the light and the dark
// theme; WebKitGTK draws a native select with a light face of its own, whatever background the page sets.
// The unticked check boxes, the web view's own, have a face of the theme's lightness.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "platform/windows.hpp"
#include "shell/glib_main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/toolkit.hpp"
#include "support/contrast.hpp"
#include "support/gui_fixture.hpp"

namespace zz::shell {
namespace {

using gui_test::pump_until;
using gui_test::run_js;

using zz::testing::contrast;
using zz::testing::Rgb;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The box's own colour is the commonest pixel inside it; the text's is the pixel that differs most from it
// (the cores of the glyphs, where anti-aliasing leaves the full colour).
struct BoxColours {
  Rgb box, text;
};
BoxColours colours_in(GdkPixbuf* shot, const Box& b) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  auto at = [&](int x, int y) {
    const guchar* p = px + y * stride + x * channels;
    return Rgb{p[0], p[1], p[2]};
  };
  std::map<Rgb, int> counts;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x) ++counts[at(x, y)];
  BoxColours out;
  out.box = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& c) {
              return a.second < c.second;
            })->first;
  double best = 0;
  for (const auto& [c, n] : counts) {
    if (const double k = contrast(c, out.box); k > best) {
      best = k;
      out.text = c;
    }
  }
  return out;
}

class SettingsSelects : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(init_toolkit(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    char* tmp = g_dir_make_tmp("zz-selects-XXXXXX", nullptr);
    ASSERT_TRUE(tmp);
    dir_ = tmp;
    g_free(tmp);
    context_ = context::build_app_context(context::embedded_web_assets());
    shell_ =
        std::make_unique<Shell>(context_, main_thread_, ShellOptions{dir_ / "webdata", dir_ / "webcache"});
    shell_->set_dispatcher([](const std::string&, std::string_view name, const util::JsonValue&,
                              Reply reply) {
      const std::map<std::string_view, std::string> answers = {
          {"get_settings",
           R"({"hotkey_key":"capslock","recording_mode":"hold","auto_paste":false,"theme":"system",)"
           R"("auto_start":false,"audio_device_id":null,"has_completed_onboarding":true})"},
          {"auth_get_session",
           R"({"state":"signed_in","user":{"id":"u1","email":"ada@example.com","name":"Ada"}})"},
          {"get_audio_devices", R"([{"id":"mic","name":"Built-in Audio Analog Stereo","is_default":true}])"},
          {"check_permissions",
           R"({"accessibility":true,"mic_status":"authorized","microphone":true,"platform":"windows"})"},
          {"save_settings", "null"},
      };
      const auto it = answers.find(name);
      if (it == answers.end()) return false;
      reply(it->second);
      return true;
    });
    ASSERT_TRUE(shell_->create_configured_windows());
    ASSERT_TRUE(shell_->show(platform::kMainWindow));
    ASSERT_TRUE(gui_test::wait_loaded(view()));
  }

  void TearDown() override {
    shell_.reset();
    gui_test::pump_for(std::chrono::milliseconds(50));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  WebKitWebView* view() { return shell_->web_view(platform::kMainWindow); }

  std::string js(const std::string& body) {
    auto r = run_js(view(), body);
    if (!r) return "timeout";
    return r->ok ? r->value : "error: " + r->value;
  }

  // The Settings page in the window's own theme, loaded, with every control enabled.
  void show_settings(const std::string& theme) {
    // The window's own theme, as the main view's theme button or the Settings page leaves it.
    // The old page is marked, so its main view is not taken for the new one's before the reload begins.
    js("localStorage.setItem('voice-assistant-theme', " + nlohmann::json(theme).dump() +
       "); window.__zzOldPage = true; location.reload(); return 1;");
    ASSERT_TRUE(pump_until(
        [&] {
          return js("return !window.__zzOldPage && !!document.querySelector('[data-page=\"main\"]');") ==
                 "true";
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(js("return document.documentElement.classList.contains('dark');"),
              theme == "dark" ? "true" : "false");
    // As the tray's "Settings" does; sent again until the page has subscribed and shows it. Loaded: the
    // lists are enabled once get_settings has answered, and the device list has arrived.
    ASSERT_TRUE(pump_until(
        [&] {
          if (js("return !!document.querySelector('[data-page=\"settings\"]');") != "true") {
            (void)shell_->emit("navigate", {{"page", "settings"}});
            return false;
          }
          return js("const s = [...document.querySelectorAll('select')]; return s.length === 4 && "
                    "s.every((e) => !e.disabled) && s[0].options.length === 2;") == "true";
        },
        std::chrono::seconds(20)));
  }

  // The element scrolled to the middle of the page's body, its box in the window, and the window's screen as
  // the X server has it a few frames later.
  struct Shot {
    GdkPixbuf* pixels = nullptr;
    Box box;  // the element, in the window's pixels
    nlohmann::json extra;
    int width = 0, height = 0;
    Shot() = default;
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;
    ~Shot() {
      if (pixels) g_object_unref(pixels);
    }
  };
  // `element`: an expression for the element; `extra`: one more value to return with its box.
  void take(Shot& shot, const std::string& element, const std::string& extra, const std::string& name) {
    const auto b =
        nlohmann::json::parse(js("const e = " + element +
                                 "; e.scrollIntoView({block: 'center'}); const r = "
                                 "e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height, " +
                                 extra + "];"));
    gui_test::pump_for(std::chrono::milliseconds(400));  // a few frames, so the screen shows the page
    GtkWidget* window = shell_->gtk_window(platform::kMainWindow);
    int view_x = 0, view_y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(view()), window, 0, 0, &view_x, &view_y));
    shot.box = {view_x + static_cast<int>(std::ceil(b[0].get<double>())),
                view_y + static_cast<int>(std::ceil(b[1].get<double>())),
                static_cast<int>(b[2].get<double>()), static_cast<int>(b[3].get<double>())};
    shot.extra = b[4];
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    shot.width = gdk_window_get_width(gdk_window);
    shot.height = gdk_window_get_height(gdk_window);
    shot.pixels = gdk_pixbuf_get_from_window(gdk_window, 0, 0, shot.width, shot.height);
    ASSERT_TRUE(shot.pixels);
    if (const char* keep = std::getenv("ZZ_KEEP_SCREENSHOTS"))
      gdk_pixbuf_save(shot.pixels, (std::filesystem::path(keep) / (name + ".png")).c_str(), "png", nullptr,
                      nullptr);
  }

  std::filesystem::path dir_;
  context::AppContext context_;
  GlibMainThread main_thread_;
  std::unique_ptr<Shell> shell_;
};

// The screen follows the page a few frames late, later on a loaded machine: each measure is taken again until
// it holds or 10 s have passed, and the last one counts.
constexpr auto kScreenCatchUp = std::chrono::seconds(10);

TEST_P(SettingsSelects, EachChosenValueStandsOutFromItsBox) {
  const std::string theme = GetParam();
  show_settings(theme);
  for (int i = 0; i < 4; ++i) {
    double k = 0;
    BoxColours c;
    std::string value;
    const auto end = std::chrono::steady_clock::now() + kScreenCatchUp;
    do {
      Shot shot;
      take(shot, "document.querySelectorAll('select')[" + std::to_string(i) + "]",
           "e.selectedOptions[0].text", "settings-" + theme + "-" + std::to_string(i));
      // Inside the border and clear of the arrow at the right end: the value's text on the box.
      constexpr int kInset = 3, kArrowSpace = 28;
      const Box inner{shot.box.x + kInset, shot.box.y + kInset, shot.box.w - 2 * kInset - kArrowSpace,
                      shot.box.h - 2 * kInset};
      ASSERT_GT(inner.w, 20) << shot.extra;
      ASSERT_GT(inner.h, 8) << shot.extra;
      ASSERT_TRUE(inner.x >= 0 && inner.y >= 0 && inner.x + inner.w <= shot.width &&
                  inner.y + inner.h <= shot.height)
          << shot.extra;
      c = colours_in(shot.pixels, inner);
      k = contrast(c.box, c.text);
      value = shot.extra.get<std::string>();
    } while (k < 4.5 && std::chrono::steady_clock::now() < end);
    EXPECT_GE(k, 4.5) << theme << " \"" << value << "\": box " << c.box.r << "," << c.box.g << "," << c.box.b
                      << " text " << c.text.r << "," << c.text.g << "," << c.text.b;
  }
}

// The web view's own check boxes, unticked: a light face in the light theme, a dark one in the dark theme
// (not a white square on the dark page).
TEST_P(SettingsSelects, UntickedCheckBoxesFollowTheTheme) {
  const std::string theme = GetParam();
  show_settings(theme);
  auto as_themed = [&](double luminance) { return theme == "dark" ? luminance < 0.2 : luminance > 0.8; };
  for (int i = 0; i < 2; ++i) {
    Rgb face_colour;
    const auto end = std::chrono::steady_clock::now() + kScreenCatchUp;
    do {
      Shot shot;
      take(shot, "document.querySelectorAll('input[type=checkbox]')[" + std::to_string(i) + "]", "e.checked",
           "settings-check-" + theme + "-" + std::to_string(i));
      ASSERT_EQ(shot.extra, false) << "unticked";
      ASSERT_GE(shot.box.w, 12);
      // The face: inside the box's edge.
      constexpr int kInset = 4;
      const Box face{shot.box.x + kInset, shot.box.y + kInset, shot.box.w - 2 * kInset,
                     shot.box.h - 2 * kInset};
      ASSERT_TRUE(face.x >= 0 && face.y >= 0 && face.x + face.w <= shot.width &&
                  face.y + face.h <= shot.height);
      face_colour = colours_in(shot.pixels, face).box;
    } while (!as_themed(zz::testing::relative_luminance(face_colour)) &&
             std::chrono::steady_clock::now() < end);
    EXPECT_TRUE(as_themed(zz::testing::relative_luminance(face_colour)))
        << theme << " face " << face_colour.r << "," << face_colour.g << "," << face_colour.b;
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, SettingsSelects, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zz::shell
