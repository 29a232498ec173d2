// The shell's desktop facilities under Xvfb: single-instance handover and global shortcuts (X11 key grabs).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/glib_main_thread.hpp"
#include "shell/single_instance.hpp"
#include "shell/x11_global_shortcuts.hpp"
#include "support/gui_fixture.hpp"

// Xlib last: its macros (None, Bool) clash with the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zz::shell {
namespace {

using gui_test::pump_until;

class TempDir {
 public:
  TempDir() {
    char* t = g_dir_make_tmp("zz-si-XXXXXX", nullptr);
    path = t;
    g_free(t);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Runs acquire() in a child process, as a second start would; returns 0 when it handed over, 1 when it became
// the primary itself, 2 on an error.
int second_start(const std::filesystem::path& dir, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    auto r = SingleInstance::acquire(dir, "app", args);
    _exit(!r ? 2 : (r->primary ? 1 : 0));
  }
  int status = 0;
  // The parent must keep its loop running meanwhile: the primary answers on it.
  pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, "app", {"zeru-zavuz"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->primary);
  std::vector<std::vector<std::string>> received;
  first->primary->listen([&](std::vector<std::string> args, std::string cwd) {
    EXPECT_FALSE(cwd.empty());
    received.push_back(std::move(args));
  });

  EXPECT_EQ(second_start(dir.path, {"zeru-zavuz", "--autostart"}), 0);
  EXPECT_EQ(second_start(dir.path, {"zeru-zavuz", "two words", ""}), 0);
  ASSERT_TRUE(pump_until([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], (std::vector<std::string>{"zeru-zavuz", "--autostart"}));
  EXPECT_EQ(received[1], (std::vector<std::string>{"zeru-zavuz", "two words", ""}));

  // Once the first instance is gone the next start becomes the primary.
  first->primary.reset();
  EXPECT_EQ(second_start(dir.path, {"zeru-zavuz"}), 1);
}

TEST(SingleInstance, AStaleSocketFromACrashedInstanceIsReplaced) {
  TempDir dir;
  std::ofstream(dir.path / "app.sock") << "stale";
  auto first = SingleInstance::acquire(dir.path, "app", {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  bool got = false;
  first->primary->listen([&](std::vector<std::string>, std::string) { got = true; });
  EXPECT_EQ(second_start(dir.path, {"x"}), 0);
  EXPECT_TRUE(pump_until([&] { return got; }));
  EXPECT_EQ(std::filesystem::status(dir.path / "app.sock").permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    other_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(other_);
  }
  void TearDown() override { XCloseDisplay(other_); }

  void tap(const char* key) {
    const KeyCode kc = XKeysymToKeycode(other_, XStringToKeysym(key));
    XTestFakeKeyEvent(other_, kc, True, CurrentTime);
    XTestFakeKeyEvent(other_, kc, False, CurrentTime);
    XSync(other_, False);
  }

  Display* other_ = nullptr;
  GlibMainThread main_thread_;
};

TEST_F(GlobalShortcutsTest, EscapeIsReportedPressedAndReleasedWhileRegistered) {
  X11GlobalShortcuts shortcuts(main_thread_);
  std::vector<std::pair<std::string, platform::ShortcutState>> seen;
  shortcuts.set_handler([&](const std::string& s, platform::ShortcutState st) { seen.emplace_back(s, st); });

  // Registered from a worker thread, as the recording start does.
  Result<void> r;
  std::thread([&] { r = shortcuts.register_shortcut("Escape"); }).detach();
  ASSERT_TRUE(pump_until([&] { return shortcuts.is_registered("Escape"); }));
  gui_test::pump_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(r) << r.error();

  tap("Escape");
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0], std::make_pair(std::string("Escape"), platform::ShortcutState::Pressed));
  EXPECT_EQ(seen[1], std::make_pair(std::string("Escape"), platform::ShortcutState::Released));
  EXPECT_FALSE(shortcuts.register_shortcut("Escape"));

  ASSERT_TRUE(shortcuts.unregister_shortcut("Escape"));
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  tap("Escape");
  gui_test::pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(shortcuts.unregister_shortcut("Escape"));
}

TEST_F(GlobalShortcutsTest, AKeyGrabbedByAnotherClientFailsWithoutKillingTheProgram) {
  const KeyCode kc = XKeysymToKeycode(other_, XStringToKeysym("F12"));
  XGrabKey(other_, kc, 0, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
  XSync(other_, False);
  X11GlobalShortcuts shortcuts(main_thread_);
  auto r = shortcuts.register_shortcut("F12");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to register shortcut F12: already taken by another application");
  EXPECT_FALSE(shortcuts.is_registered("F12"));
  EXPECT_FALSE(shortcuts.register_shortcut("NoSuchKey"));
}

}  // namespace
}  // namespace zz::shell
