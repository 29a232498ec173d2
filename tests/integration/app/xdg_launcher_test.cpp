// The Linux launcher starts its program with an argument vector (no shell), returns without waiting for it,
// and reaps it. Stand-in programs in a temporary PATH record what they were given.
#include "platform/linux/xdg_launcher.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;
using zz::platform::linux_backend::ChildEnvironment;
using zz::platform::linux_backend::XdgLauncher;

namespace {

// No launcher is made without saying what its programs must not inherit: a default there would hand the web
// engine's settings on to the user's browser.
static_assert(!std::is_constructible_v<XdgLauncher, std::string, std::vector<std::vector<std::string>>>);
static_assert(!std::is_constructible_v<XdgLauncher, std::string, std::vector<std::vector<std::string>>,
                                       std::vector<std::string>>);

// What the stand-in programs inherit where a test is not about the environment: all of it.
ChildEnvironment whole_environment() { return ChildEnvironment(std::vector<std::string>{}); }

class XdgLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zz-launcher-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    // Records each argument on a line of its own, waiting for "go" first when asked to.
    write_program("record-args", R"(#!/bin/sh
[ -n "$WAIT_FOR" ] && while [ ! -e "$WAIT_FOR" ]; do sleep 0.02; done
out="$OUT.tmp"; : > "$out"
for a in "$@"; do printf '%s\n' "$a" >> "$out"; done
mv "$out" "$OUT"
)");
    ::setenv("OUT", (dir_ / "args").c_str(), 1);
    ::unsetenv("WAIT_FOR");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void write_program(const std::string& name, const std::string& body) {
    auto p = dir_ / "bin" / name;
    std::ofstream(p) << body;
    fs::permissions(p, fs::perms::owner_all);
  }

  // The recorded arguments once the program has run (bounded wait).
  std::string recorded() {
    auto path = dir_ / "args";
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // True once every child of this process has been collected (without collecting any here).
  static bool no_children_left() {
    for (int i = 0; i < 500; ++i) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(XdgLauncherTest, PassesTheLinkAsOneArgumentWithoutAShell) {
  XdgLauncher launcher("record-args", {}, whole_environment());
  const std::string url = "https://zeruzavuz.ai/a b&c;$(touch " + (dir_ / "pwned").string() + ")`id`|x";
  ASSERT_TRUE(launcher.open_url(url).has_value());
  EXPECT_EQ(recorded(), url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_TRUE(no_children_left());
}

TEST_F(XdgLauncherTest, ReturnsWithoutWaitingForTheProgram) {
  ::setenv("WAIT_FOR", (dir_ / "go").c_str(), 1);
  XdgLauncher launcher("record-args", {}, whole_environment());
  // The program waits for "go", which only this thread creates after open_url has returned.
  ASSERT_TRUE(launcher.open_url("https://zeruzavuz.ai/").has_value());
  std::ofstream(dir_ / "go") << "";
  EXPECT_EQ(recorded(), "https://zeruzavuz.ai/\n");
  EXPECT_TRUE(no_children_left());
}

TEST_F(XdgLauncherTest, TheProgramGetsOnlyTheStandardStreams) {
  // A descriptor left inheritable by some library: the started program (which may run long after we end)
  // must not hold it. The program keeps running until "go"; if it held the pipe's write end, the read end
  // would see no end of file meanwhile.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::setenv("WAIT_FOR", (dir_ / "go").c_str(), 1);
  XdgLauncher launcher("record-args", {}, whole_environment());
  ASSERT_TRUE(launcher.open_url("https://zeruzavuz.ai/").has_value());
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  const int ready = ::poll(&p, 1, 5000);
  char byte = 0;
  const bool closed_everywhere = ready == 1 && ::read(fds[0], &byte, 1) == 0;
  std::ofstream(dir_ / "go") << "";
  EXPECT_TRUE(closed_everywhere);
  EXPECT_EQ(recorded(), "https://zeruzavuz.ai/\n");
  ::close(fds[0]);
  EXPECT_TRUE(no_children_left());
}

// The web engine's settings the program made for itself stay behind: a browser opened with a link runs as
// the user's own. The rest of the environment, and a variable merely starting with a withheld name, go along.
TEST_F(XdgLauncherTest, TheWithheldVariablesStayBehind) {
  write_program("record-env", R"sh(#!/bin/sh
out="$OUT.tmp"; : > "$out"
for v in JSC_useJIT JSC_useJITX KEEP_ME; do printf '%s=%s\n' "$v" "$(printenv "$v" || echo unset)" >> "$out"; done
mv "$out" "$OUT"
)sh");
  ::setenv("JSC_useJIT", "false", 1);
  ::setenv("JSC_useJITX", "1", 1);
  ::setenv("KEEP_ME", "yes", 1);
  for (const bool withheld : {true, false}) {
    SCOPED_TRACE(withheld ? "withheld" : "not withheld");
    fs::remove(dir_ / "args");
    const std::vector<std::string> names =
        withheld ? std::vector<std::string>{"JSC_useJIT"} : std::vector<std::string>{};
    XdgLauncher launcher("record-env", {}, ChildEnvironment(names));
    ASSERT_TRUE(launcher.open_url("https://zeruzavuz.ai/").has_value());
    EXPECT_EQ(recorded(), std::string(withheld ? "JSC_useJIT=unset\n" : "JSC_useJIT=false\n") +
                              "JSC_useJITX=1\nKEEP_ME=yes\n");
  }
  ::unsetenv("JSC_useJIT");
  ::unsetenv("JSC_useJITX");
  ::unsetenv("KEEP_ME");
  EXPECT_TRUE(no_children_left());
}

TEST_F(XdgLauncherTest, AMissingOpenerIsTheSystemsError) {
  XdgLauncher launcher("zz-no-such-opener", {}, whole_environment());
  EXPECT_EQ(launcher.open_url("https://zeruzavuz.ai/"), zz::fail("No such file or directory (os error 2)"));
}

TEST_F(XdgLauncherTest, MicrophoneSettingsTryEachSettingsProgramInTurn) {
  XdgLauncher launcher("xdg-open", {{"zz-no-such-settings", "sound"}, {"record-args", "--tab=4"}},
                       whole_environment());
  ASSERT_TRUE(launcher.open_microphone_settings().has_value());
  EXPECT_EQ(recorded(), "--tab=4\n");
  EXPECT_TRUE(no_children_left());

  XdgLauncher none("xdg-open", {{"zz-no-such-settings"}, {"zz-nor-this-one"}}, whole_environment());
  EXPECT_EQ(none.open_microphone_settings(), zz::fail("No such file or directory (os error 2)"));
  XdgLauncher empty("xdg-open", {}, whole_environment());
  EXPECT_EQ(empty.open_microphone_settings(), zz::fail("No such file or directory (os error 2)"));
}

}  // namespace
