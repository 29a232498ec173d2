// The shell's windows when other programs act on them: a window destroyed from outside comes back on its next
// use, and pages whose web process died are loaded again in one shared process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "logging/capture.hpp"
#include "shell/glib_log_bridge.hpp"
#include "shell_fixture.hpp"
#include "support/web_processes.hpp"

// Xlib last: its macros (None, Bool) clash with the test framework.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zz::shell {
namespace {

class ShellWindows : public ShellFixture {
 protected:
  static void SetUpTestSuite() {
    ShellFixture::SetUpTestSuite();
    // GLib's records (CRITICALs among them) reach our log, where the tests can look for them.
    install_glib_log_bridge();
  }

  Window xid(const std::string& label) {
    return GDK_WINDOW_XID(gtk_widget_get_window(shell_->gtk_window(label)));
  }

  // The live web processes this test process started.
  static std::vector<pid_t> web_processes() { return zz::testing::web_processes_of(getpid()); }
};

// Another X client ends our windows: a window manager's close on the pill (the app leaves it to the shell,
// which lets GTK destroy the window) and the main window's X window destroyed outright.
TEST_F(ShellWindows, AWindowDestroyedFromOutsideIsMadeAgainOnItsNextUse) {
  log::LogCapture capture("warn");
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  for (const std::string label : {"floating", "main"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(shell_->show(label));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shell_->gtk_window(label)); }));
    const Window id = xid(label);
    if (label == "floating") {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = id;
      e.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(other, id, False, NoEventMask, &e);
    } else {
      XDestroyWindow(other, id);
    }
    XSync(other, False);
    ASSERT_TRUE(pump_until([&] { return shell_->gtk_window(label) == nullptr; }));
    EXPECT_TRUE(shell_->exists(label));
    EXPECT_FALSE(shell_->is_visible(label));

    // Events and window calls meanwhile touch nothing that is gone.
    ASSERT_TRUE(shell_->emit("recording:state", {{"state", "idle"}}));
    EXPECT_TRUE(shell_->hide(label));
    EXPECT_TRUE(shell_->set_title(label, ""));
    gui_test::pump_for(std::chrono::milliseconds(100));

    ASSERT_TRUE(label == "main" ? shell_->bring_forward(label) : shell_->show_without_focus(label));
    ASSERT_NE(shell_->gtk_window(label), nullptr);
    EXPECT_NE(xid(label), id);
    EXPECT_TRUE(shell_->is_visible(label));
    ASSERT_TRUE(gui_test::wait_loaded(view(label)));
    EXPECT_EQ(invoke(label, "whoami"), "ok:" + nlohmann::json(label).dump());
    EXPECT_EQ(js(label, "return document.getElementById('root').textContent;"), R"("test page")");
    // Its page listens again and hears events.
    ASSERT_EQ(listen(label, "recording:state", 9).substr(0, 3), "ok:");
    ASSERT_TRUE(shell_->emit("recording:state", {{"state", "recording"}}));
    ASSERT_TRUE(pump_until([&] { return got(label) != "[]"; }));
    EXPECT_NE(got(label).find(R"("payload":{"state":"recording"})"), std::string::npos);
  }
  XCloseDisplay(other);
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Error) << r.text;
}

TEST_F(ShellWindows, AWebProcessThatDiesIsLoggedAndThePagesShareANewOne) {
  log::LogCapture capture("warn");
  const auto before = web_processes();
  ASSERT_EQ(before.size(), 1u) << "both windows start in one web process";
  js("main", "window.__marker = 1; return 1;");
  ASSERT_EQ(kill(before[0], SIGKILL), 0);

  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__marker === undefined;") == "true"; }));
  for (const std::string label : {"main", "floating"}) {
    ASSERT_TRUE(gui_test::wait_loaded(view(label)));
    EXPECT_EQ(invoke(label, "whoami"), "ok:" + nlohmann::json(label).dump());
    EXPECT_TRUE(capture.contains(log::Level::Warn, "app_lib::shell: web process of window " + label +
                                                       " crashed; loading its page again"));
  }
  gui_test::pump_for(std::chrono::milliseconds(500));
  const auto after = web_processes();
  EXPECT_EQ(after.size(), 1u) << "the pages loaded again share one web process";
  if (!after.empty()) {
    EXPECT_NE(after[0], before[0]);
  }
}

}  // namespace
}  // namespace zz::shell
