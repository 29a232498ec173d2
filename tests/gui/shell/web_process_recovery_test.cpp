// A web process killed while a window is on screen (the OOM killer, an engine fault) is replaced once: each
// window's page comes back in one new shared process and stays there; a window another program destroys
// comes back on its next use. Run under a compositing manager and, as users run the program, with WebKit's
// own renderer (ctest also runs it with the tests' switch).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logging/capture.hpp"
#include "pill/pill.hpp"
#include "runtime/runtime.hpp"
#include "shell/glib_log_bridge.hpp"
#include "shell/overlay_windows.hpp"
#include "shell_fixture.hpp"
#include "support/spawn.hpp"
#include "support/web_processes.hpp"

// Xlib last: its macros (None, Bool) clash with the test framework.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zz::shell {
namespace {

using namespace std::chrono_literals;

// xcompmgr for the whole binary: the pill's transparency asks for a composited screen, as on a desktop.
class Compositor : public ::testing::Environment {
 public:
  void SetUp() override {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy) << "no display";
    const Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    pid_ = zz::testing::spawn({"xcompmgr"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(gui_test::pump_until([&] { return XGetSelectionOwner(dpy, selection) != 0; }, 20s));
    XCloseDisplay(dpy);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

[[maybe_unused]] auto* const kCompositor = ::testing::AddGlobalTestEnvironment(new Compositor);

// The window on screen when the web process dies: the main window, or the pill alone (a recording while the
// main window is closed to the tray).
class WebProcessRecovery : public ShellFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  static void SetUpTestSuite() {
    ShellFixture::SetUpTestSuite();
    install_glib_log_bridge();
  }

  static std::vector<pid_t> web_processes() { return zz::testing::web_processes_of(getpid()); }

  void SetUp() override {
    // The web process of the previous test's shell ends after that shell has gone, which on a loaded machine
    // can still be under way: the counts below are of this test's processes only.
    ASSERT_TRUE(pump_until([] { return web_processes().empty(); }));
    ShellFixture::SetUp();
  }

  static std::string warn_line(const std::string& label) {
    return "app_lib::shell: web process of window " + label + " crashed; loading its page again";
  }

  bool page_answers(const std::string& label) {
    return gui_test::wait_loaded(view(label), 1s) && invoke(label, "whoami") == "ok:\"" + label + "\"";
  }
};

TEST_P(WebProcessRecovery, OneKillGivesOneRecovery) {
  const std::string shown = GetParam();
  const std::string other = shown == "main" ? "floating" : "main";
  ASSERT_TRUE(shell_->show(shown));
  ASSERT_TRUE(shell_->hide(other));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shell_->gtk_window(shown)); }));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(shell_->gtk_window(other)); }));
  gui_test::pump_for(500ms);  // drawn once on screen

  log::LogCapture capture("warn");
  const auto before = web_processes();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(kill(before[0], SIGKILL), 0);

  // Both pages answer again, each from a new document; the bound is for a loaded machine.
  for (const std::string label : {"main", "floating"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(pump_until([&] { return page_answers(label); }, 30s));
  }
  const auto after = web_processes();
  ASSERT_EQ(after.size(), 1u) << "the pages share one new web process";
  EXPECT_NE(after[0], before[0]);

  // A crash loop ends and restarts the process every 0.3 to 2.5 s: a few seconds more show whether it stays.
  gui_test::pump_for(5s);
  EXPECT_EQ(web_processes(), after) << "the new web process lives on";
  for (const std::string label : {"main", "floating"}) {
    EXPECT_EQ(capture.count(log::Level::Warn, warn_line(label)), 1u) << label;
    EXPECT_TRUE(page_answers(label)) << label;
  }
  EXPECT_TRUE(gtk_widget_get_mapped(shell_->gtk_window(shown)));
}

// The main window's X window destroyed by another program while the pill lives: the main window made again
// on its next use is shown with its page, and no web process dies.
TEST_F(WebProcessRecovery, AMainWindowMadeAgainBesideThePillKeepsItsWebProcess) {
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shell_->gtk_window("main")); }));
  log::LogCapture capture("warn");
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  XDestroyWindow(other, GDK_WINDOW_XID(gtk_widget_get_window(shell_->gtk_window("main"))));
  XSync(other, False);
  XCloseDisplay(other);
  ASSERT_TRUE(pump_until([&] { return shell_->gtk_window("main") == nullptr; }));

  ASSERT_TRUE(shell_->bring_forward("main"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shell_->gtk_window("main")); }));
  for (const std::string label : {"main", "floating"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(pump_until([&] { return page_answers(label); }, 30s));
  }
  const auto now = web_processes();
  EXPECT_EQ(now.size(), 1u) << "the pages share one web process";
  gui_test::pump_for(5s);
  EXPECT_EQ(web_processes(), now) << "the web process lives on";
  for (const std::string label : {"main", "floating"}) {
    EXPECT_EQ(capture.count(log::Level::Warn, warn_line(label)), 0u) << label;
    EXPECT_TRUE(page_answers(label)) << label;
  }
}

// The pill as recordings drive it (recording `standing` is the one running), and another program that sees
// it only through its X window.
struct PillSeenFromOutside {
  PillSeenFromOutside(Shell& shell, platform::MainThread& main_thread)
      : shell(shell),
        overlay(shell),
        pill({.main_thread = main_thread,
              .windows = overlay,
              .runtime = runtime,
              .recording_stands = [this](std::uint64_t id) { return id == standing; }}),
        other(XOpenDisplay(nullptr)) {}
  ~PillSeenFromOutside() {
    if (other) XCloseDisplay(other);
  }
  PillSeenFromOutside(const PillSeenFromOutside&) = delete;
  PillSeenFromOutside& operator=(const PillSeenFromOutside&) = delete;

  [[nodiscard]] Window xid() const {
    return GDK_WINDOW_XID(gtk_widget_get_window(shell.gtk_window("floating")));
  }
  [[nodiscard]] bool on_screen(Window w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(other, w, &a) && a.map_state == IsViewable;
  }
  [[nodiscard]] bool shown() const { return shell.gtk_window("floating") && on_screen(xid()); }

  // With the main window closed to the tray, recording 1 shows the pill until it is drawn on screen.
  [[nodiscard]] bool show_the_first_recording() {
    if (!other || !shell.hide("main")) return false;
    pill.show_pill(1);
    if (!gui_test::pump_until([&] { return shown(); })) return false;
    gui_test::pump_for(std::chrono::milliseconds(500));  // drawn on screen
    return true;
  }

  // Another program destroys the pill's X window `w`; true once the shell has forgotten the window.
  [[nodiscard]] bool destroy_from_outside(Window w) {
    XDestroyWindow(other, w);
    XSync(other, False);
    if (!gui_test::pump_until([&] { return shell.gtk_window("floating") == nullptr; })) return false;
    // GDK has seen the destruction and let go of the window: the answers to that come back now.
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    return true;
  }

  Shell& shell;
  ShellOverlayWindows overlay;
  runtime::Runtime runtime{1};
  std::uint64_t standing = 1;
  pill::Pill pill;
  Display* other;
};

// The pill's X window destroyed by another program after a recording showed and hid it, the main window
// closed to the tray: GDK then frees what it drew the window with, which the X server freed with the window,
// and the program must not end on the error that answers. The next recording's show makes the pill again,
// with its page in the web process the main page runs in, and later recordings show and hide it as before.
TEST_F(WebProcessRecovery, APillDestroyedFromOutsideAfterARecordingComesBackAtTheNextShow) {
  // As the X server sees it: another program looks at the pill only through its X window.
  PillSeenFromOutside p(*shell_, main_thread_);
  ASSERT_TRUE(p.show_the_first_recording());
  p.pill.hide_pill(1);
  const Window gone = p.xid();
  ASSERT_TRUE(pump_until([&] { return !p.on_screen(gone); }));
  // Hidden a while, as between two dictations: with WebKit's own renderer GDK then frees, at the
  // destruction, the picture it drew the window with, which the X server freed with the window.
  gui_test::pump_for(500ms);

  log::LogCapture capture("warn");
  const auto processes = web_processes();
  ASSERT_EQ(processes.size(), 1u);
  ASSERT_TRUE(p.destroy_from_outside(gone));

  for (std::uint64_t id = 2; id <= 3; ++id) {
    SCOPED_TRACE(id);
    p.standing = id;
    p.pill.show_pill(id);
    ASSERT_TRUE(pump_until([&] { return p.shown(); }));
    EXPECT_NE(p.xid(), gone);
    EXPECT_TRUE(pump_until([&] { return page_answers("floating"); }, 30s));
    p.pill.hide_pill(id);
    const Window shown = p.xid();
    ASSERT_TRUE(pump_until([&] { return !p.on_screen(shown); }));
  }
  EXPECT_TRUE(page_answers("main"));
  gui_test::pump_for(2s);
  EXPECT_EQ(web_processes(), processes) << "the pages keep their web process";
  // GDK's own word on the destruction, and nothing else.
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].text.starts_with("Gdk: GdkWindow ") &&
              records[0].text.ends_with(" unexpectedly destroyed"))
      << records[0].text;
}

// The pill's X window destroyed by another program while a recording shows it: the recording's end hides a
// pill that is no longer made, which is nothing to do and no fault, and the next recording shows it again.
TEST_F(WebProcessRecovery, APillDestroyedFromOutsideDuringARecordingIsHiddenWithoutAFault) {
  PillSeenFromOutside p(*shell_, main_thread_);
  ASSERT_TRUE(p.show_the_first_recording());

  log::LogCapture capture("warn");
  ASSERT_TRUE(p.destroy_from_outside(p.xid()));
  p.pill.hide_pill(1);
  gui_test::pump_for(500ms);  // the hide runs on the main loop
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Error) << r.text;

  p.standing = 2;
  p.pill.show_pill(2);
  EXPECT_TRUE(pump_until([&] { return p.shown(); }));
  p.pill.hide_pill(2);
  const Window shown = p.xid();
  EXPECT_TRUE(pump_until([&] { return !p.on_screen(shown); }));
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Error) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Shown, WebProcessRecovery, ::testing::Values("main", "floating"),
                         [](const auto& info) { return info.param == "main" ? "Main" : "Pill"; });

}  // namespace
}  // namespace zz::shell
