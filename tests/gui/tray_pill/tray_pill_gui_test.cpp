// The tray and the recording pill on a real X desktop (Xvfb + openbox + xcompmgr + trayer):
// - the pill maps at 220x44, centred 36 px below the top, above other windows, and neither showing it nor a
//   click on it moves the keyboard focus away from the application the text goes to;
// - the tray icon embeds in trayer, shows the state's picture, and its left click and menu items act;
// - the whole program: the tray's start-up lines, a left click bringing the hidden window back, and Quit
//   ending the process with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.hpp"
#include "logging/capture.hpp"
#include "pill/pill.hpp"
#include "platform/fake/fake_events.hpp"
#include "platform/fake/fake_windows.hpp"
#include "platform/linux/gtk_status_icon_tray.hpp"
#include "shell/glib_main_thread.hpp"
#include "shell/overlay_windows.hpp"
#include "shell/shell.hpp"
#include "support/gui_fixture.hpp"
#include "support/helper_path.hpp"
#include "support/spawn.hpp"
#include "tray/tray.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the code above.
#include "support/x_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zz::gui_test::pump_for;
using zz::gui_test::pump_until;

using zz::testing::helper_path;
using zz::testing::spawn;

// Waits for a child while the GLib main loop of this process keeps running; its exit code, or -1.
int pump_wait(pid_t pid, std::chrono::milliseconds timeout = 15s) {
  int status = 0;
  if (!pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs xdotool with these arguments (the main loop keeps running meanwhile).
void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(pump_wait(spawn(argv)), 0);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class X : public zz::testing::XClient {
 public:
  std::vector<long> long_property(Window w, const char* name, Atom want) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, name, False), 0, 64, False, want, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
      XFree(data);
    }
    return out;
  }
  Window active() {
    auto v = long_property(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : static_cast<Window>(v[0]);
  }
  // Whether the input focus is on `w` or on one of its children (GTK focuses a child of its top-level).
  bool focus_within(Window w) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    while (focus && focus != PointerRoot && focus != root()) {
      if (focus == w) return true;
      Window r, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, focus, &r, &parent, &children, &n)) return false;
      if (children) XFree(children);
      focus = parent;
    }
    return false;
  }
  bool has_state(Window w, const char* atom) {
    const long a = static_cast<long>(XInternAtom(dpy_, atom, False));
    for (long s : long_property(w, "_NET_WM_STATE", XA_ATOM))
      if (s == a) return true;
    return false;
  }
  struct Rect {
    int x, y, w, h;
  };
  Rect geometry(Window w) {
    XWindowAttributes a{};
    XSync(dpy_, False);
    XGetWindowAttributes(dpy_, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, root(), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  // Pixel colour of the screen at (x, y).
  unsigned long pixel(int x, int y) {
    XImage* img = XGetImage(dpy_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
  }
  // How many pixels of window `w` have exactly this colour.
  int count_colour(Window w, unsigned long rgb) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, w, &a);
    XImage* img = XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) n += (XGetPixel(img, x, y) & 0xffffff) == rgb;
    XDestroyImage(img);
    return n;
  }
};

void screenshot(const std::string& name) {
  const char* dir = std::getenv("ZZ_SCREENSHOT_DIR");
  if (!dir) return;
  (void)pump_wait(spawn({"import", "-window", "root", (fs::path(dir) / name).string()}));
}

// openbox, xcompmgr and trayer for the whole binary.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    X x;
    pids_.push_back(spawn({"openbox", "--sm-disable"}));
    ASSERT_TRUE(pump_until(
        [&] { return !x.long_property(x.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }));
    pids_.push_back(spawn({"xcompmgr"}));
    pids_.push_back(spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                           "--height", "32", "--SetDockType", "true", "--expand", "false"}));
    ASSERT_TRUE(pump_until([&] { return x.find("WM_CLASS", "trayer") != 0; }));
  }
  void TearDown() override {
    for (pid_t p : pids_) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

[[maybe_unused]] auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// The application the dictated text goes to: a window with an entry, activated, in another process.
class FocusTarget {
 public:
  explicit FocusTarget(X& x) : x_(x) {
    char tmpl[] = "/tmp/zz-focus-XXXXXX";
    file_ = mkdtemp(tmpl);
    file_ /= "typed";
    pid_ = spawn({helper_path("ZZ_FOCUS_TARGET"), file_.string()});
  }
  ~FocusTarget() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(file_.parent_path(), ec);
  }
  // Maps, activates and returns the window.
  Window activate() {
    EXPECT_TRUE(pump_until(
        [&] { return (window_ = x_.find("WM_WINDOW_ROLE", "zz-focus-target")) && x_.viewable(window_); }));
    xdotool({"windowactivate", "--sync", std::to_string(window_)});
    EXPECT_TRUE(pump_until([&] { return x_.active() == window_; }));
    return window_;
  }
  std::string typed() const { return read_file(file_); }

 private:
  X& x_;
  fs::path file_;
  pid_t pid_ = -1;
  Window window_ = 0;
};

constexpr const char* kPage =
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
    "#p{width:220px;height:44px;border-radius:22px;background:rgba(200,30,30,0.85)}</style></head>"
    "<body><div id=\"p\"></div></body></html>";

class PillOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    char* tmp = g_dir_make_tmp("zz-pill-XXXXXX", nullptr);
    dir_ = tmp;
    g_free(tmp);
    assets_.add("/index.html", kPage);
    context_ = zz::context::build_app_context(assets_.table());
    shell_ = std::make_unique<zz::shell::Shell>(context_, main_,
                                                zz::shell::ShellOptions{dir_ / "data", dir_ / "cache"});
    ASSERT_TRUE(shell_->create_window({.label = "main", .title = "Zeru Zavuz", .visible = false}));
    overlay_ = std::make_unique<zz::shell::ShellOverlayWindows>(*shell_);
    pill_ = std::make_unique<zz::pill::Pill>(
        zz::pill::Pill::Deps{.main_thread = main_,
                             .windows = *overlay_,
                             .runtime = rt_,
                             .recording_stands = [this](std::uint64_t id) { return id == standing_; }});
  }
  void TearDown() override {
    // The pill's focus check is a runtime task that sleeps, then posts to the main loop: before the pill
    // goes, the runtime is stopped (a sleeping check is dropped) and the main loop runs what was already
    // posted.
    rt_.shutdown();
    pump_for(50ms);
    pill_.reset();
    overlay_.reset();
    shell_.reset();
    pump_for(50ms);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Window pill_window() {
    auto w = overlay_->native_window("floating");
    return w ? static_cast<Window>(*w) : 0;
  }
  // The pill's frame-less top-level as X sees it.
  void expect_in_place_and_focus_kept(Window target, FocusTarget& app, const std::string& key) {
    Window p = pill_window();
    ASSERT_TRUE(pump_until([&] { return x_.viewable(p); }));
    pump_for(300ms);
    const auto g = x_.geometry(p);
    EXPECT_EQ(g.w, 220);
    EXPECT_EQ(g.h, 44);
    EXPECT_EQ(g.x, 850);
    EXPECT_EQ(g.y, 36);
    EXPECT_EQ(x_.active(), target);
    EXPECT_TRUE(x_.focus_within(target));
    const std::string before = app.typed();
    xdotool({"type", key});
    EXPECT_TRUE(pump_until([&] { return app.typed() == before + key; }, 5s)) << app.typed();
  }

  X x_;
  fs::path dir_;
  zz::gui_test::TestAssets assets_;
  zz::context::AppContext context_;
  zz::shell::GlibMainThread main_;
  zz::runtime::Runtime rt_{1};
  std::unique_ptr<zz::shell::Shell> shell_;
  std::unique_ptr<zz::shell::ShellOverlayWindows> overlay_;
  std::unique_ptr<zz::pill::Pill> pill_;
  std::uint64_t standing_ = 0;
};

TEST_F(PillOnDesktop, ShownAtItsPlaceAboveOtherWindowsWithoutTakingTheFocus) {
  FocusTarget app(x_);
  const Window target = app.activate();
  zz::log::LogCapture capture;
  pill_->precreate_pill();
  ASSERT_TRUE(pump_until([&] { return pill_window() != 0; }));
  pump_for(300ms);
  EXPECT_FALSE(x_.viewable(pill_window()));
  EXPECT_TRUE(capture.contains(zz::log::Level::Info,
                               "app_lib::commands: floating pill pre-created hidden (warm start)"));

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    standing_ = round;
    pill_->show_pill(round);
    expect_in_place_and_focus_kept(target, app, std::to_string(round));
    if (round == 1) {
      const Window p = pill_window();
      EXPECT_TRUE(x_.has_state(p, "_NET_WM_STATE_ABOVE"));
      EXPECT_TRUE(x_.has_state(p, "_NET_WM_STATE_SKIP_TASKBAR"));
      XWMHints* hints = XGetWMHints(x_.dpy(), p);
      ASSERT_TRUE(hints);
      EXPECT_TRUE((hints->flags & InputHint) && !hints->input) << "the pill never accepts the focus";
      XFree(hints);
      // Above the full-screen application window: the pill's page (0.85 red over the white entry) is on
      // screen where it stands, once the compositor has drawn it.
      auto reddish = [](unsigned long p) { return ((p >> 16) & 0xff) > 180 && ((p >> 8) & 0xff) < 120; };
      EXPECT_TRUE(pump_until([&] { return reddish(x_.pixel(960, 58)); }, 10s))
          << std::hex << x_.pixel(960, 58);
      EXPECT_FALSE(reddish(x_.pixel(960, 36 + 44 + 4)));  // nothing below it
      screenshot("pill-shown.png");
      // A click on the pill reaches it, and the focus stays where it was.
      xdotool({"mousemove", "960", "58", "click", "1"});
      pump_for(300ms);
      EXPECT_EQ(x_.active(), target);
      xdotool({"type", "c"});
      EXPECT_TRUE(pump_until([&] { return app.typed() == "1c"; }, 5s)) << app.typed();
    }
    pill_->hide_pill(round);
    ASSERT_TRUE(pump_until([&] { return !x_.viewable(pill_window()); }));
  }
  EXPECT_EQ(app.typed(), "1c23");
}

TEST_F(PillOnDesktop, CreatedAtTheFirstShowItLeavesTheFocusWhereItWas) {
  FocusTarget app(x_);
  const Window target = app.activate();
  zz::log::LogCapture capture;
  standing_ = 1;
  pill_->show_pill(1);
  ASSERT_TRUE(pump_until([&] { return pill_window() != 0; }));
  expect_in_place_and_focus_kept(target, app, "x");
  EXPECT_TRUE(capture.contains(zz::log::Level::Info, "app_lib::commands: floating recording pill created"));
  // The pill never had the focus, so nothing was given back.
  EXPECT_FALSE(capture.contains(zz::log::Level::Debug,
                                "app_lib::commands: restored foreground window focus (Windows)"));
  screenshot("pill-created.png");
}

// The tray icon in trayer, with the real GtkStatusIcon backend.
class TrayOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_.add("main", {.visible = false, .minimized = true});
    tray_ = std::make_unique<zz::tray::SystemTray>(
        backend_, main_,
        zz::tray::TrayActions{.windows = windows_,
                              .events = events_,
                              .toggle_recording = [this] { ++toggles_; },
                              .quit = [this](int code) { quits_.push_back(code); }});
    ASSERT_TRUE(tray_->create_tray());
    ASSERT_TRUE(pump_until([&] { return backend_.is_embedded(zz::tray::kTrayId); }));
    ASSERT_TRUE(pump_until([&] { return (icon_ = x_.find("WM_CLASS", "main-tray")) && x_.viewable(icon_); }));
    pump_for(300ms);
  }

  // Opens the menu with a right click and picks the n-th item (1-based) with the keyboard.
  void choose(int n) {
    xdotool({"mousemove", "--window", std::to_string(icon_), "8", "8", "click", "3"});
    pump_for(500ms);
    std::vector<std::string> keys{"key"};
    for (int i = 0; i < n; ++i) keys.push_back("Down");
    keys.push_back("Return");
    xdotool(keys);
    pump_for(300ms);
  }

  X x_;
  zz::shell::GlibMainThread main_;
  zz::platform::linux_backend::GtkStatusIconTray backend_;
  zz::platform::fake::FakeWindows windows_;
  zz::platform::fake::FakeEventSink events_;
  int toggles_ = 0;
  std::vector<int> quits_;
  std::unique_ptr<zz::tray::SystemTray> tray_;
  Window icon_ = 0;
};

TEST_F(TrayOnDesktop, StatePicturesReachTheIconInOrder) {
  constexpr unsigned long kAmber = 0xffb800, kBlue = 0x2a8ff2;
  EXPECT_EQ(x_.count_colour(icon_, kAmber), 0);
  tray_->set_tray_state(zz::tray::TrayState::Recording, 1);
  ASSERT_TRUE(pump_until([&] { return x_.count_colour(icon_, kAmber) > 20; }));
  screenshot("tray-recording.png");
  // Three changes in a row: the last one posted is what stays.
  tray_->set_tray_state(zz::tray::TrayState::Recognizing, 1);
  tray_->set_tray_state(zz::tray::TrayState::Idle, 1);
  tray_->set_tray_state(zz::tray::TrayState::Recognizing, 2);
  ASSERT_TRUE(pump_until([&] { return x_.count_colour(icon_, kBlue) > 20; }));
  pump_for(200ms);
  EXPECT_GT(x_.count_colour(icon_, kBlue), 20);
  // A late Idle of recording 1 does not cover recording 2.
  tray_->set_tray_state(zz::tray::TrayState::Idle, 1);
  pump_for(300ms);
  EXPECT_GT(x_.count_colour(icon_, kBlue), 20);
  tray_->set_tray_state(zz::tray::TrayState::Idle, 2);
  ASSERT_TRUE(pump_until([&] { return x_.count_colour(icon_, kBlue) == 0; }));
}

TEST_F(TrayOnDesktop, LeftClickAndMenuItemsAct) {
  xdotool({"mousemove", "--window", std::to_string(icon_), "8", "8", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return windows_.get("main")->visible; }));
  EXPECT_TRUE(windows_.get("main")->focused);
  EXPECT_FALSE(windows_.get("main")->minimized);
  EXPECT_EQ(toggles_, 0);
  EXPECT_TRUE(quits_.empty());

  windows_.add("main", {.visible = false, .minimized = true});
  choose(1);  // Show Window
  EXPECT_TRUE(windows_.get("main")->visible);
  choose(2);  // Start Recording
  EXPECT_EQ(toggles_, 1);
  windows_.add("main", {.visible = false, .minimized = true});
  choose(3);  // Settings
  EXPECT_TRUE(windows_.get("main")->visible);
  ASSERT_EQ(events_.events_named("navigate").size(), 1u);
  EXPECT_EQ(events_.events_named("navigate")[0].payload.dump(), R"({"page":"settings"})");
  choose(4);  // Quit
  EXPECT_EQ(quits_, std::vector<int>{0});
  EXPECT_EQ(toggles_, 1);
}

// The whole program with its tray.
TEST(ProgramTray, StartUpLinesLeftClickAndQuit) {
  X x;
  char tmpl[] = "/tmp/zz-tray-app-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  for (const char* d : {"config", "state", "runtime"}) fs::create_directories(dir / d);
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  const pid_t app =
      spawn({helper_path("ZZ_PROGRAM"), "--autostart"},
            {"XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_STATE_HOME=" + (dir / "state").string(),
             "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "ZERU_ZAVUZ_SERVICE_URL=http://127.0.0.1:9"});
  ASSERT_GT(app, 0);
  auto log = [&] {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "state" / "ai.razived.zeru-zavuz" / "logs", ec))
      all += read_file(e.path());
    return all;
  };
  ASSERT_TRUE(pump_until([&] { return log().find("app ready") != std::string::npos; }, 20s)) << log();
  Window icon = 0;
  ASSERT_TRUE(pump_until([&] { return (icon = x.find("WM_CLASS", "main-tray")) && x.viewable(icon); }));
  const std::string text = log();
  for (const char* line :
       {" INFO app_lib::tray::tray: loading tray icon (embedded) icon=\"tray-default.png\" bytes=",
        " INFO app_lib::tray::tray: system tray created", " INFO app_lib: system tray created"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("system tray creation failed"), std::string::npos);
  EXPECT_LT(text.find("app_lib: system tray created"), text.find("app ready"));

  // Started hidden; a left click on the icon brings the main window.
  Window main_window = x.find("WM_WINDOW_ROLE", "main");
  ASSERT_NE(main_window, 0u);
  EXPECT_FALSE(x.viewable(main_window));
  xdotool({"mousemove", "--window", std::to_string(icon), "8", "8", "click", "1"});
  EXPECT_TRUE(pump_until([&] { return x.viewable(main_window) && x.active() == main_window; }));
  screenshot("program-tray.png");

  // The icon is embedded: no warning 5 s on.
  pump_for(5500ms);
  EXPECT_EQ(log().find("no system tray shows the tray icon"), std::string::npos);

  // "Start Recording" reaches the hotkey's toggle (no recording is wired into this build's start yet).
  xdotool({"mousemove", "--window", std::to_string(icon), "8", "8", "click", "3"});
  pump_for(500ms);
  xdotool({"key", "Down", "Down", "Return"});
  EXPECT_TRUE(pump_until([&] { return log().find("start recording failed: ") != std::string::npos; }, 10s))
      << log();

  xdotool({"mousemove", "--window", std::to_string(icon), "8", "8", "click", "3"});
  pump_for(500ms);
  xdotool({"key", "Down", "Down", "Down", "Down", "Return"});
  EXPECT_EQ(pump_wait(app, 10s), 0);
  EXPECT_NE(log().find(" INFO app_lib::tray::tray: tray menu: user requested quit"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
