// The idle tray icon must stand out on light and dark panels alike. Real tray hosts under Xvfb (tint2 with
// its default black panel, trayer tinted dark grey, light grey and white), the real GtkStatusIcon backend,
// and what the screen shows where the icon is:
// - on every panel enough of the icon's pixels contrast with the panel around it;
// - a host that publishes its foreground colour (_NET_SYSTEM_TRAY_COLORS, as xfce4-panel and mate-panel do)
//   gets the idle glyph in that colour, and a change of it is followed; the active pictures keep theirs.
// One tray host at a time owns the tray selection, so each case starts its own and stops it again.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_events.hpp"
#include "platform/fake/fake_windows.hpp"
#include "platform/linux/gtk_status_icon_tray.hpp"
#include "shell/glib_main_thread.hpp"
#include "support/contrast.hpp"
#include "support/main_loop.hpp"
#include "support/spawn.hpp"
#include "tray/tray.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the code above.
#include "support/x_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zz::gui_test::pump_for;
using zz::gui_test::pump_until;
using zz::testing::contrast;
using zz::testing::Rgb;
using zz::testing::spawn;

Rgb rgb_of(unsigned long pixel) {
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

class X : public zz::testing::XClient {
 public:
  Window tray_manager() { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False)); }
  // Publishes the host's foreground colour as a tray host does (16 bits a channel: foreground, error,
  // warning, success); nullopt removes the property.
  void set_tray_colours(Window manager, std::optional<Rgb> fg) {
    const Atom colours = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_COLORS", False);
    if (!fg) {
      XDeleteProperty(dpy_, manager, colours);
    } else {
      long v[12] = {fg->r * 257L, fg->g * 257L, fg->b * 257L, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
      XChangeProperty(dpy_, manager, colours, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(v), 12);
    }
    XSync(dpy_, False);
  }

  // The pixels the screen shows where window `w` is (what the user sees, whoever drew it).
  std::vector<Rgb> on_screen(Window w) {
    XSync(dpy_, False);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a) || a.width <= 0 || a.height <= 0) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, root(), 0, 0, &x, &y, &child);
    XImage* img = XGetImage(dpy_, root(), x, y, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<Rgb> out;
    for (int row = 0; row < a.height; ++row)
      for (int col = 0; col < a.width; ++col) out.push_back(rgb_of(XGetPixel(img, col, row)));
    XDestroyImage(img);
    return out;
  }
};

void screenshot(const std::string& name) {
  const char* dir = std::getenv("ZZ_SCREENSHOT_DIR");
  if (!dir) return;
  const pid_t p = spawn({"import", "-window", "root", (fs::path(dir) / name).string()});
  int status = 0;
  pump_until([&] { return waitpid(p, &status, WNOHANG) == p; }, 15s);
}

// What the icon's area shows: the panel's colour (its corner, outside the glyph) and how many pixels stand
// out from it. 3:1 is the contrast asked of the graphical parts of a user interface.
struct IconArea {
  std::vector<Rgb> pixels;
  Rgb panel{};
  int contrasting = 0;
  int exactly(Rgb c) const {
    int n = 0;
    for (const auto& p : pixels) n += p == c;
    return n;
  }
};

IconArea look_at(X& x, Window icon) {
  IconArea a;
  a.pixels = x.on_screen(icon);
  if (a.pixels.empty()) return a;
  a.panel = a.pixels.front();
  for (const auto& p : a.pixels) a.contrasting += contrast(p, a.panel) >= 3.0;
  return a;
}

// A tray host running for one case; stopping it unembeds the icon.
class Host {
 public:
  Host(std::vector<std::string> argv, const std::vector<std::string>& env) : pid_(spawn(argv, env)) {}
  ~Host() { stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    pump_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 15s);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

std::vector<std::string> trayer(const char* tint) {
  std::vector<std::string> argv{"trayer",      "--edge",   "top",      "--align", "right",
                                "--widthtype", "request",  "--height", "32",      "--SetDockType",
                                "true",        "--expand", "false"};
  if (tint) {
    for (const char* a : {"--transparent", "true", "--alpha", "0", "--tint"}) argv.emplace_back(a);
    argv.emplace_back(tint);
  }
  return argv;
}

class TrayIconContrast : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    char tmpl[] = "/tmp/zz-tray-hosts-XXXXXX";
    dir_ = mkdtemp(tmpl);
    windows_.add("main", {.visible = false});
    tray_ = std::make_unique<zz::tray::SystemTray>(
        backend_, main_, zz::tray::TrayActions{.windows = windows_, .events = events_});
    ASSERT_TRUE(tray_->create_tray());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts a host and waits until it shows the icon (it embeds by itself); the icon's X window.
  Window start(Host& host) {
    EXPECT_TRUE(host.running());
    Window icon = 0;
    EXPECT_TRUE(pump_until(
        [&] {
          return backend_.is_embedded(zz::tray::kTrayId) && (icon = x_.find("WM_CLASS", "main-tray")) &&
                 x_.viewable(icon) && x_.tray_manager() != 0;
        },
        60s));  // tint2 reads the icon themes for its launcher first: 15 s here
    return icon;
  }
  void stop(Host& host) {
    host.stop();
    EXPECT_TRUE(pump_until([&] { return !backend_.is_embedded(zz::tray::kTrayId); }, 15s));
  }
  // The host's own settings go to a folder of this test, not to the user's.
  std::vector<std::string> env() const {
    return {"XDG_CONFIG_HOME=" + dir_.string(), "HOME=" + dir_.string()};
  }

  X x_;
  fs::path dir_;
  zz::shell::GlibMainThread main_;
  zz::platform::linux_backend::GtkStatusIconTray backend_;
  zz::platform::fake::FakeWindows windows_;
  zz::platform::fake::FakeEventSink events_;
  std::unique_ptr<zz::tray::SystemTray> tray_;
};

TEST_F(TrayIconContrast, IdleIconStandsOutOnDarkAndLightPanels) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool dark;
  } cases[] = {
      {"tint2-black", {"tint2", "-c", "/etc/xdg/tint2/tint2rc"}, true},
      {"trayer-dark-grey", trayer("0x353535"), true},
      {"trayer-default", trayer(nullptr), false},
      {"trayer-white", trayer("0xffffff"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(c.argv, env());
    const Window icon = start(host);
    ASSERT_NE(icon, 0u);
    // A glyph of 22 px shows around 100 pixels of ink; ask for a good part of them. The panel is checked
    // in the same look, since a host may show the icon before it has painted the panel behind it.
    IconArea area;
    auto dark = [](Rgb panel) { return contrast(panel, {0, 0, 0}) < contrast(panel, {255, 255, 255}); };
    const bool seen = pump_until(
        [&] {
          area = look_at(x_, icon);
          return dark(area.panel) == c.dark && area.contrasting >= 40;
        },
        10s);
    screenshot(std::string("tray-idle-") + c.name + ".png");
    EXPECT_TRUE(seen) << area.contrasting << " of " << area.pixels.size()
                      << " pixels contrast with the panel (" << area.panel.r << "," << area.panel.g << ","
                      << area.panel.b << "), which should be " << (c.dark ? "dark" : "light");
    stop(host);
  }
}

TEST_F(TrayIconContrast, IdleGlyphTakesTheForegroundColourTheHostPublishes) {
  Host host(trayer("0x353535"), env());
  const Window icon = start(host);
  ASSERT_NE(icon, 0u);
  const Window manager = x_.tray_manager();
  constexpr Rgb kWhite{255, 255, 255}, kPale{221, 221, 221}, kGreen{153, 255, 153};
  constexpr Rgb kAmber{255, 184, 0};

  // No colours published: the light outline.
  ASSERT_TRUE(pump_until([&] { return look_at(x_, icon).exactly(kWhite) > 20; }, 10s));

  x_.set_tray_colours(manager, kPale);
  IconArea area;
  EXPECT_TRUE(pump_until(
      [&] {
        area = look_at(x_, icon);
        return area.exactly(kPale) > 20 && area.exactly(kWhite) == 0;
      },
      10s))
      << area.exactly(kPale) << " foreground, " << area.exactly(kWhite) << " outline pixels";
  screenshot("tray-idle-host-foreground.png");

  // The host changes its colours: the icon follows.
  x_.set_tray_colours(manager, kGreen);
  EXPECT_TRUE(pump_until([&] { return look_at(x_, icon).exactly(kGreen) > 20; }, 10s));
  EXPECT_EQ(look_at(x_, icon).exactly(kPale), 0);

  // The active states keep their own colours; back to idle, the host's colour again.
  tray_->set_tray_state(zz::tray::TrayState::Recording, 1);
  EXPECT_TRUE(pump_until(
      [&] {
        area = look_at(x_, icon);
        return area.exactly(kAmber) > 20 && area.exactly(kGreen) == 0;
      },
      10s));
  tray_->set_tray_state(zz::tray::TrayState::Idle, 1);
  EXPECT_TRUE(pump_until([&] { return look_at(x_, icon).exactly(kGreen) > 20; }, 10s));

  // The colours withdrawn: the outline again.
  x_.set_tray_colours(manager, std::nullopt);
  EXPECT_TRUE(pump_until(
      [&] {
        area = look_at(x_, icon);
        return area.exactly(kWhite) > 20 && area.exactly(kGreen) == 0;
      },
      10s));
  stop(host);
}

}  // namespace
