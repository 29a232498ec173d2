// The whole program under Xvfb with openbox: the main window at start, hidden on close, brought forward by a
// second start, kept hidden with "--autostart", ended by SIGTERM and SIGINT, and the embedded front end
// answering through the bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "service_standin.hpp"
#include "support/helper_path.hpp"
#include "support/spawn.hpp"
#include "support/web_processes.hpp"
#include "xkey.hpp"
// Last: Xlib's macros (None, Bool) clash with the test framework.
#include "support/x_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

using zz::testing::helper_path;
using zz::testing::spawn;

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// NAME=value entries of a process's environment.
std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
  return out;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The raw wait status, to tell an exit with code 128 + N from a death by signal N.
std::optional<int> wait_status(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return std::nullopt;
  return status;
}

// A killed program's windows vanish while the client list still names them: a query of one is answered with
// BadWindow, which Xlib's own handler would end the test for.
XErrorHandler g_xlib_handler = nullptr;
int skip_vanished_windows(Display* dpy, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  return g_xlib_handler ? g_xlib_handler(dpy, e) : 0;
}

class X : public zz::testing::XClient {
 public:
  X() {
    XErrorHandler previous = XSetErrorHandler(&skip_vanished_windows);
    if (previous != &skip_vanished_windows) g_xlib_handler = previous;
  }

  Window window_property(Window w, const char* name) {
    Atom prop = XInternAtom(dpy_, name, False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Window out = 0;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      if (n == 1) out = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return out;
  }

  // The program's toplevel with this window role (GTK sets WM_WINDOW_ROLE from the label), anywhere in the
  // tree.
  Window find_role(const std::string& role, Window start = 0) {
    if (!start) start = DefaultRootWindow(dpy_);
    if (start != DefaultRootWindow(dpy_) && text_property(start, "WM_WINDOW_ROLE") == role) return start;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, start, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_role(role, children[i]);
    if (children) XFree(children);
    return found;
  }

  Window active() { return window_property(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW"); }

  // Asks the window manager to close the window, as the title bar's close button does.
  void close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy_);
  }

  void minimize(Window w) {
    XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
    XFlush(dpy_);
  }
};

class AppLifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    X x;
    ASSERT_TRUE(x.dpy()) << "no display";
    wm_ = spawn({"openbox", "--sm-disable"}, {});
    ASSERT_GT(wm_, 0);
    ASSERT_TRUE(
        wait_for([&] { return x.window_property(DefaultRootWindow(x.dpy()), "_NET_SUPPORTING_WM_CHECK"); }));
  }
  static void TearDownTestSuite() {
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
  }

  void SetUp() override {
    char tmpl[] = "/tmp/zz-app-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    for (const char* d : {"config", "state", "runtime"}) fs::create_directories(dir_ / d);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    env_ = {"XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_STATE_HOME=" + (dir_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            // No service: the warm-up fails at once and quietly.
            "ZERU_ZAVUZ_SERVICE_URL=http://127.0.0.1:9", "ZERU_ZAVUZ_LOG=debug"};
  }

  void TearDown() override {
    if (app_ > 0) {
      kill(app_, SIGKILL);
      waitpid(app_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string log_text() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "state" / "ai.razived.zeru-zavuz" / "logs", ec)) {
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

  bool log_has(const std::string& text) { return log_text().find(text) != std::string::npos; }

  void start(std::vector<std::string> extra_args = {}) {
    start_as({helper_path("ZZ_PROGRAM")}, std::move(extra_args));
  }

  // `command`: how the program is started (its path, or a wrapper that ends by exec'ing it).
  void start_as(std::vector<std::string> command, std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv = std::move(command);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    // A test that starts the program again finds the earlier run's lines in the same folder.
    const size_t ready = count_of(log_text(), "app ready");
    app_ = spawn(argv, env_);
    ASSERT_GT(app_, 0);
    ASSERT_TRUE(wait_for([&] { return count_of(log_text(), "app ready") > ready; })) << log_text();
    ASSERT_TRUE(wait_for([&] { return x_.find_role("main") != 0; }));
  }

  // A second start: hands over and ends by itself with code 0.
  void second_start(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv{helper_path("ZZ_PROGRAM")};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    pid_t pid = spawn(argv, env_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid, 15s), std::optional<int>(0));
  }

  Window main_window() { return x_.find_role("main"); }

  static pid_t wm_;
  fs::path dir_;
  std::vector<std::string> env_;
  pid_t app_ = -1;
  X x_;
};

pid_t AppLifecycle::wm_ = -1;

TEST_F(AppLifecycle, MainWindowShownAtStartHiddenOnCloseBroughtBackByASecondStart) {
  start();
  Window w = main_window();
  ASSERT_TRUE(wait_for([&] { return x_.viewable(w); }));
  XWindowAttributes a;
  XGetWindowAttributes(x_.dpy(), w, &a);
  EXPECT_EQ(a.width, 800);
  EXPECT_EQ(a.height, 500);
  // Titled: X11 window managers show an untitled window as "Unnamed Window".
  EXPECT_EQ(x_.text_property(w, "_NET_WM_NAME"), "Zeru Zavuz");

  x_.close(w);
  ASSERT_TRUE(wait_for([&] { return !x_.viewable(w); }));
  ASSERT_TRUE(wait_for([&] { return log_has("main window hidden to tray"); }));
  EXPECT_EQ(waitpid(app_, nullptr, WNOHANG), 0) << "closing the window must not end the program";

  second_start();
  ASSERT_TRUE(wait_for([&] { return x_.viewable(w); }));
  EXPECT_TRUE(wait_for([&] { return x_.active() == w; }));

  // Minimised, then a second start with "--autostart" still brings it forward.
  x_.minimize(w);
  ASSERT_TRUE(wait_for([&] { return !x_.viewable(w); }));
  second_start({"--autostart"});
  EXPECT_TRUE(wait_for([&] { return x_.viewable(w) && x_.active() == w; }));
  EXPECT_EQ(waitpid(app_, nullptr, WNOHANG), 0);
}

// SIGTERM and SIGINT end the program as the tray's Quit does: one INFO line naming the signal, the log
// written, and an exit of its own with code 128 + N (not a death by the signal).
TEST_F(AppLifecycle, TermAndIntEndTheProgramWithACodeOfItsOwn) {
  for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    start();
    ASSERT_EQ(kill(app_, sig), 0);
    const auto status = wait_status(app_, 15s);
    ASSERT_TRUE(status) << "still running";
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself: " << *status;
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 128 + sig);
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, std::string(" INFO app_lib: received ") + name + " \u2014 quitting"), 1u) << log;
    EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
  }
}

// Ended while a Caps Lock hold is down: no release will reach the program to put back the lock that press
// set, so the way out does it before the process ends; the exit itself is unchanged. A press that found the
// lock on changed nothing, so the lock stays on while the key is down; the release, which the program no
// longer hears, then clears it as the server does at the end of any tap.
TEST_F(AppLifecycle, EndedDuringACapsLockHoldTheProgramLeavesTheLockAsTheUserSetIt) {
  auto keys = zz::tools::XKeys::open();
  ASSERT_TRUE(keys);
  const std::string registered_line = "global hotkey registered: CapsLock + Hold";
  const std::string hold_line = "detected hotkey hold \u2014 starting recording";
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "lock on before" : "lock off before");
    keys->set_caps_locked(locked);
    const std::string before = log_text();  // the rows share the log folder
    const size_t registered = count_of(before, registered_line);
    const size_t holds = count_of(before, hold_line);
    start();
    ASSERT_TRUE(wait_for([&] { return count_of(log_text(), registered_line) > registered; })) << log_text();
    keys->press("Caps_Lock");
    ASSERT_TRUE(wait_for([&] { return count_of(log_text(), hold_line) > holds; })) << log_text();
    EXPECT_TRUE(keys->caps_locked());  // the lock the press found, or its own change meanwhile
    ASSERT_EQ(kill(app_, SIGTERM), 0);
    const auto status = wait_status(app_, 15s);
    ASSERT_TRUE(status) << "still running";
    app_ = -1;
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 128 + SIGTERM) << *status;
    EXPECT_EQ(keys->caps_locked(), locked);  // the key is still down
    keys->release("Caps_Lock");
    EXPECT_FALSE(keys->caps_locked());
  }
  const std::string log = log_text();
  EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
}

// A SIGINT the program inherited as ignored (a shell's background job gets Control+C's SIGINT) stays
// ignored: the TERM sent right after it is the first signal the program handles.
TEST_F(AppLifecycle, AnInheritedIgnoredSigintStaysIgnored) {
  start_as({"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", helper_path("ZZ_PROGRAM")});
  ASSERT_EQ(kill(app_, SIGINT), 0);
  ASSERT_EQ(kill(app_, SIGTERM), 0);
  const auto status = wait_status(app_, 15s);
  ASSERT_TRUE(status) << "still running";
  app_ = -1;
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 128 + SIGTERM) << *status;
  const std::string log = log_text();
  EXPECT_EQ(log.find("received SIGINT"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO app_lib: received SIGTERM \u2014 quitting"), std::string::npos) << log;
}

TEST_F(AppLifecycle, AutostartKeepsTheMainWindowHiddenUntilASecondStart) {
  start({"--autostart"});
  Window w = main_window();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(x_.viewable(w));
  second_start();
  EXPECT_TRUE(wait_for([&] { return x_.viewable(w); }));
}

TEST_F(AppLifecycle, StartUpLogCorruptSettingsAndThePillWindow) {
  const fs::path settings = dir_ / "config" / "ai.razived.zeru-zavuz" / "settings.json";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "{\"hotkey_key\": 5";
  start();
  ASSERT_TRUE(wait_for([&] { return log_has("floating pill pre-created hidden (warm start)"); }));
  // Each window's page says once when it has finished loading (start-up benchmarks time the main one).
  for (const char* window : {"main", "floating"}) {
    ASSERT_TRUE(wait_for([&] {
      return log_has(std::string(" INFO app_lib::shell: page of window ") + window + " finished loading");
    })) << window;
  }
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "page of window main finished loading"), 1u) << log;
  for (const char* line :
       {" INFO app_lib: ========== Zeru Zavuz startup ==========",
        " INFO app_lib: no persisted session \u2014 user will sign in on first use",
        " INFO app_lib: history database initialized",
        " INFO app_lib: app ready \u2014 hold the configured hotkey to record, release to stop",
        "DEBUG app_lib: 127.0.0.1 prewarm skipped: ",
        " WARN app_lib: settings load failed, using defaults: settings parse error: ",
        "hotkey config updated: CapsLock + Hold"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The configuration ran before the ready line; the pill exists and stays hidden.
  EXPECT_LT(log.find("history database initialized"), log.find("app ready"));
  std::ifstream in(settings);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"hotkey_key\": 5") << "never rewritten";
  Window pill = x_.find_role("floating");
  ASSERT_NE(pill, 0u);
  EXPECT_FALSE(x_.viewable(pill));
}

// The web process runs its JavaScript interpreted and paints on the CPU; a user's own setting of either wins.
TEST_F(AppLifecycle, TheWebProcessIsInterpretedAndPaintsOnTheCpuUnlessTheUserSetsOtherwise) {
  struct Case {
    std::vector<std::string> user;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {{}, {"JSC_useJIT=false", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"}},
      {{"JSC_useJIT=true", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"},
       {"JSC_useJIT=true", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"}},
  };
  const auto base_env = env_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.empty() ? "no setting of the user's" : c.user.front());
    env_ = base_env;
    env_.insert(env_.end(), c.user.begin(), c.user.end());
    start();
    pid_t web = -1;
    ASSERT_TRUE(wait_for([&] {
      const auto found = zz::testing::web_processes_of(app_);
      web = found.empty() ? -1 : found.front();
      return web > 0;
    }));
    const auto env = environment_of(web);
    for (const auto& want : c.expected) {
      EXPECT_EQ(std::count(env.begin(), env.end(), want), 1) << want;
    }
    kill(app_, SIGKILL);
    waitpid(app_, nullptr, 0);
    app_ = -1;
  }
}

TEST_F(AppLifecycle, WarmUpRequestReachesTheServiceWithoutAToken) {
  auto service = zz::standin::ServiceStandIn::start({});
  ASSERT_TRUE(service) << service.error();
  for (auto& e : env_) {
    if (e.starts_with("ZERU_ZAVUZ_SERVICE_URL=")) e = "ZERU_ZAVUZ_SERVICE_URL=" + (*service)->base_url();
  }
  start();
  ASSERT_TRUE(wait_for([&] { return log_has("prewarm done"); })) << log_text();
  EXPECT_TRUE(log_has(" INFO app_lib: 127.0.0.1 prewarm done (HTTP 401 Unauthorized)")) << log_text();
  const auto requests = (*service)->requests(zz::standin::kUsagePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  bool agent = false, token = false;
  for (const auto& [name, value] : requests[0].headers) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "user-agent") agent = value == "zeru-zavuz/1.0.0";
    if (lower == "authorization") token = true;
  }
  EXPECT_TRUE(agent);
  EXPECT_FALSE(token);
}

}  // namespace
