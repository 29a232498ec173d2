// The paste worker on the real desktop stack under Xvfb and openbox: the GTK clipboard on our main loop,
// XTest keys, and a paste target window of our own (a GTK text view in another process) that has the focus.
// The dictated text must arrive in the target, and the clipboard must then hold, for other applications, what
// it held before: a text, or an image.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/capture.hpp"
#include "output/clipboard_paste.hpp"
#include "platform/linux/gtk_system_clipboard.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "shell/glib_main_thread.hpp"
#include "shell/gtk_own_focus.hpp"
#include "support/gui_fixture.hpp"
#include "support/helper_path.hpp"
#include "support/main_loop.hpp"
#include "support/spawn.hpp"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zz::output {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using gui_test::pump_until;

using zz::testing::helper_path;
using zz::testing::spawn;

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Runs `fn` on another thread while this (the main) thread keeps serving the clipboard.
template <class F>
auto off_main(F fn) -> decltype(fn()) {
  auto f = std::async(std::launch::async, std::move(fn));
  EXPECT_TRUE(pump_until([&] { return f.wait_for(0s) == std::future_status::ready; }, 20s));
  return f.get();
}

// A shell command's standard output (another X client, so it is run off the main thread).
std::string shell_output(const std::string& command) {
  return off_main([command] {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n = 0;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  });
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool root_property(Display* dpy, const char* name) {
  Atom atom = XInternAtom(dpy, name, True);
  if (atom == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1, False, AnyPropertyType, &type,
                                     &format, &n, &after, &data) == 0 &&
                  n > 0;
  if (data) XFree(data);
  return ok;
}

std::vector<std::uint8_t> rgba_of(GdkPixbuf* p) {
  std::vector<std::uint8_t> out;
  const int w = gdk_pixbuf_get_width(p);
  const int h = gdk_pixbuf_get_height(p);
  const int ch = gdk_pixbuf_get_n_channels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  const guint8* px = gdk_pixbuf_read_pixels(p);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guint8* q = px + y * stride + x * ch;
      out.insert(out.end(), {q[0], q[1], q[2], ch == 4 ? q[3] : std::uint8_t{255}});
    }
  return out;
}

// Whether a list of targets (one a line) holds the one that keeps a write out of clipboard histories.
bool offers_history_hint(const std::string& targets) {
  std::istringstream in(targets);
  for (std::string t; std::getline(in, t);)
    if (t == "x-kde-passwordManagerHint") return true;
  return false;
}

class PasteGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy_);
    wm_ = spawn({"openbox", "--sm-disable"});
    ASSERT_GT(wm_, 0);
    ASSERT_TRUE(pump_until([] { return root_property(dpy_, "_NET_SUPPORTING_WM_CHECK"); }));
  }
  static void TearDownTestSuite() {
    stop(wm_);
    if (dpy_) XCloseDisplay(dpy_);
  }

  void SetUp() override {
    char tmpl[] = "/tmp/zz-paste-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    main_ = std::make_unique<shell::GlibMainThread>();
    clipboard_ = std::make_unique<platform::linux_backend::GtkSystemClipboard>(*main_);
    paste_ = std::make_unique<ClipboardPaste>(*clipboard_, keys_);
  }
  void TearDown() override {
    stop(target_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Another application (xclip, which stays alive as the owner) puts content on the clipboard.
  void copy_by_other(const std::string& xclip_args, const std::string& input) {
    const std::string cmd = "xclip -selection clipboard " + xclip_args + " >/dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "w");
    ASSERT_TRUE(p);
    fwrite(input.data(), 1, input.size(), p);
    pclose(p);
  }

  // Starts the target window and waits until its text view has the focus.
  void start_target() {
    text_file_ = dir_ / "target.txt";
    target_ = spawn({helper_path("ZZ_PASTE_TARGET"), text_file_.string(), "paste target"});
    ASSERT_GT(target_, 0);
    ASSERT_TRUE(pump_until([&] { return fs::exists(text_file_); })) << "the target never got the focus";
  }

  // One recording with auto-paste: save, start the worker, hand it the transcript, join.
  void dictate(const std::string& text) {
    SavedClipboard saved = off_main([&] { return paste_->save_clipboard(); });
    auto live = paste_->start_live_output(std::move(saved));
    ASSERT_TRUE(live) << live.error();
    send_text(live->sender, text);
    end_output(live->sender);
    live->sender = OutputSender(runtime::unbounded<OutputMessage>().first);
    ASSERT_TRUE(pump_until([&] { return live->thread.finished(); }, 15s));
    live->thread.join_blocking();
  }

  void screenshot(const std::string& name) {
    if (const char* d = std::getenv("ZZ_SCREENSHOT_DIR")) {
      (void)shell_output("import -window root " + (fs::path(d) / name).string() + " 2>/dev/null");
    }
  }

  static inline Display* dpy_ = nullptr;
  static inline pid_t wm_ = -1;
  fs::path dir_;
  fs::path text_file_;
  pid_t target_ = -1;
  std::unique_ptr<shell::GlibMainThread> main_;
  std::unique_ptr<platform::linux_backend::GtkSystemClipboard> clipboard_;
  platform::linux_backend::XTestKeyInjector keys_;
  std::unique_ptr<ClipboardPaste> paste_;
  log::LogCapture logs_{"debug"};
};

constexpr const char* kDictated = "Grüße from the paste test: 1, 2, 3.";

TEST_F(PasteGui, TextIsPastedIntoTheFocusedWindowAndTheCopiedTextComesBack) {
  copy_by_other("-i", "what the user copied");
  ASSERT_EQ(shell_output("xclip -selection clipboard -o"), "what the user copied");
  start_target();

  dictate(kDictated);

  EXPECT_TRUE(pump_until([&] { return read_file(text_file_) == kDictated; }, 5s))
      << "target holds: " << read_file(text_file_).value_or("(nothing)");
  screenshot("paste-text.png");
  EXPECT_TRUE(
      logs_.contains(log::Level::Debug, "app_lib::output::clipboard_paste: clipboard restored (text)"));
  EXPECT_EQ(shell_output("xclip -selection clipboard -o"), "what the user copied");
  // The key events went out tagged in the record a key listener consults.
  EXPECT_FALSE(keys_.record().entries().empty());
  // Clipboard managers are asked to keep both the dictated text and the restored one out of their history.
  EXPECT_TRUE(offers_history_hint(read_file(text_file_.string() + ".targets").value_or("")))
      << "the dictated text's targets, as the target saw them at its paste";
  EXPECT_TRUE(offers_history_hint(shell_output("xclip -selection clipboard -t TARGETS -o")));
  EXPECT_EQ(shell_output("xclip -selection clipboard -t x-kde-passwordManagerHint -o"), "secret");
}

TEST_F(PasteGui, AnImageOnTheClipboardIsPutBackPixelForPixel) {
  GdkPixbuf* src = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 48);
  guint8* px = gdk_pixbuf_get_pixels(src);
  const int stride = gdk_pixbuf_get_rowstride(src);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      guint8* q = px + y * stride + x * 4;
      q[0] = static_cast<guint8>(x * 4);
      q[1] = static_cast<guint8>(y * 5);
      q[2] = static_cast<guint8>((x + y) & 0xff);
      q[3] = static_cast<guint8>(x < 32 ? 255 : 128);
    }
  const fs::path png = dir_ / "copied.png";
  ASSERT_TRUE(gdk_pixbuf_save(src, png.c_str(), "png", nullptr, nullptr));
  const auto want = rgba_of(src);
  g_object_unref(src);
  copy_by_other("-t image/png -i " + png.string(), "");
  start_target();

  dictate(kDictated);

  EXPECT_TRUE(pump_until([&] { return read_file(text_file_) == kDictated; }, 5s));
  EXPECT_TRUE(
      logs_.contains(log::Level::Debug, "app_lib::output::clipboard_paste: clipboard restored (image)"));
  const fs::path back = dir_ / "back.png";
  (void)shell_output("xclip -selection clipboard -t image/png -o > " + back.string());
  GdkPixbuf* got = gdk_pixbuf_new_from_file(back.c_str(), nullptr);
  ASSERT_TRUE(got) << "the clipboard holds no PNG image";
  EXPECT_EQ(gdk_pixbuf_get_width(got), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(got), 48);
  EXPECT_TRUE(rgba_of(got) == want);
  g_object_unref(got);
  EXPECT_TRUE(offers_history_hint(shell_output("xclip -selection clipboard -t TARGETS -o")));
}

TEST_F(PasteGui, TheHistoryHintIsOfferedWhenAskedAndReadingItIsNoFetch) {
  struct Case {
    const char* name;
    bool image;
    bool keep_out_of_history;
  };
  for (const Case& c :
       {Case{"text", false, true}, Case{"image", true, true}, Case{"plain text", false, false}}) {
    SCOPED_TRACE(c.name);
    std::optional<Result<platform::ClipboardWriteId>> written;
    auto reply = [&](Result<platform::ClipboardWriteId> r) { written = std::move(r); };
    const platform::ClipboardWriteOptions options{.keep_out_of_history = c.keep_out_of_history};
    if (c.image) {
      clipboard_->write_image({.width = 1, .height = 1, .rgba = {1, 2, 3, 255}}, options, reply);
    } else {
      clipboard_->write_text("lent", options, reply);
    }
    ASSERT_TRUE(pump_until([&] { return written.has_value(); }));
    ASSERT_TRUE(*written) << written->error();
    const std::string targets = shell_output("xclip -selection clipboard -t TARGETS -o");
    EXPECT_EQ(offers_history_hint(targets), c.keep_out_of_history) << targets;
    if (!c.keep_out_of_history) continue;
    EXPECT_EQ(shell_output("xclip -selection clipboard -t x-kde-passwordManagerHint -o"), "secret");
    // A clipboard manager reading the hint has not pasted anything: the restore must still wait.
    EXPECT_EQ(clipboard_->fetch_count(**written), 0u);
  }
}

// A window of our own like the program's main window: a web view whose page has a heading and a search field.
constexpr const char* kOwnPage = R"(<!doctype html><html><body><h1 id="title" tabindex="-1">History</h1>
<input id="search" type="text" placeholder="Search..."></body></html>)";

TEST_F(PasteGui, InOurOwnWindowATextFieldGetsThePasteAndWithoutOneTheRestoreDoesNotWait) {
  shell::GtkOwnFocus own_focus(*main_);
  paste_ = std::make_unique<ClipboardPaste>(*clipboard_, keys_, &own_focus);
  copy_by_other("-i", "what the user copied");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kOwnPage, "http://127.0.0.1/");
  gtk_widget_show_all(window);
  ASSERT_TRUE(gui_test::wait_loaded(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); })) << "never got the focus";
  auto js = [&](const std::string& body) {
    auto r = gui_test::run_js(view, body);
    return r && r->ok ? r->value : std::string("script failed");
  };
  const std::string search_value = "return document.getElementById('search').value;";

  {
    SCOPED_TRACE("the heading has the focus: nothing takes the paste");
    ASSERT_EQ(js("document.getElementById('title').focus(); return document.activeElement.id;"), "\"title\"");
    const auto began = std::chrono::steady_clock::now();
    dictate(kDictated);
    const auto took = std::chrono::steady_clock::now() - began;
    // Waiting for the fetch would hold the stop past the 2 s limit; without it the restore follows the 300 ms
    // pause. The bound is generous for a loaded machine.
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(
        logs_.contains(log::Level::Debug,
                       "app_lib::output::clipboard_paste: focus in our own window without a text field "
                       "— no fetch awaited"));
    EXPECT_EQ(js(search_value), "\"\"");
    EXPECT_EQ(shell_output("xclip -selection clipboard -o"), "what the user copied");
  }
  {
    SCOPED_TRACE("the search field has the focus");
    ASSERT_EQ(js("document.getElementById('search').focus(); return document.activeElement.id;"),
              "\"search\"");
    dictate(kDictated);
    EXPECT_EQ(js(search_value), nlohmann::json(kDictated).dump())
        << "the dictated text, not the restored one";
    screenshot("paste-own-window.png");
    EXPECT_EQ(shell_output("xclip -selection clipboard -o"), "what the user copied");
  }
  gtk_widget_destroy(window);
}

// CopyQ, the clipboard manager, in a session and folders of its own.
class CopyQ {
 public:
  explicit CopyQ(const fs::path& dir)
      : env_("HOME=" + (dir / "home").string() + " XDG_CONFIG_HOME=" + (dir / "config").string() +
             " XDG_DATA_HOME=" + (dir / "data").string()),
        session_("zzpaste" + std::to_string(getpid())) {
    for (const char* d : {"home", "config", "data"}) fs::create_directories(dir / d);
    pid_ = spawn({"copyq", "-s", session_, "--start-server"},
                 {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                  "XDG_DATA_HOME=" + (dir / "data").string()});
  }
  ~CopyQ() {
    if (pid_ > 0) (void)run("exit");
    stop(pid_);
  }
  CopyQ(const CopyQ&) = delete;
  CopyQ& operator=(const CopyQ&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] std::string run(const std::string& args) const {
    return shell_output(env_ + " copyq -s " + session_ + " " + args + " 2>/dev/null");
  }
  [[nodiscard]] std::vector<std::string> items() const {
    std::vector<std::string> out;
    const int n = std::atoi(run("count").c_str());
    for (int i = 0; i < n; ++i) out.push_back(run("read " + std::to_string(i)));
    return out;
  }

 private:
  std::string env_;
  std::string session_;
  pid_t pid_ = -1;
};

TEST_F(PasteGui, ACopyQClipboardManagerKeepsNoDictation) {
  CopyQ copyq(dir_ / "copyq");
  ASSERT_TRUE(copyq.started()) << "copyq is not installed (scripts/setup installs it)";
  // Debian 12's CopyQ (6.4) honours the hint through this automatic command, its own recipe for password
  // managers; from 8.0 on CopyQ does the same by itself.
  (void)copyq.run(
      R"(eval 'setCommands([{name: "Ignore secrets", automatic: true, input: "x-kde-passwordManagerHint", )"
      R"(cmd: "copyq ignore", remove: true}])')");
  // Copies until CopyQ records one: its clipboard monitor starts a moment after the server.
  auto copy_and_see = [&](const std::string& text) {
    copy_by_other("-i", text);
    return pump_until([&] { return copyq.run("read 0") == text; }, 2s);
  };
  bool watching = false;
  for (int i = 0; i < 15 && !watching; ++i)
    watching = copy_and_see("copied by the user " + std::to_string(i));
  ASSERT_TRUE(watching) << "CopyQ never recorded a copy";
  const auto before = copyq.items();
  start_target();

  dictate(kDictated);

  EXPECT_TRUE(pump_until([&] { return read_file(text_file_) == kDictated; }, 5s));
  // Once CopyQ has recorded a later copy it has seen every change before it.
  ASSERT_TRUE(copy_and_see("copied after the dictation"));
  auto after = copyq.items();
  ASSERT_FALSE(after.empty());
  after.erase(after.begin());
  EXPECT_EQ(after, before) << "CopyQ's history gained the dictation or its restore";
}

TEST_F(PasteGui, NoKeysGoOutWhileAnotherClientHoldsTheKeyboard) {
  copy_by_other("-i", "kept");
  start_target();
  // A screen locker's grab, played by a connection of our own.
  Display* locker = XOpenDisplay(nullptr);
  ASSERT_TRUE(locker);
  ASSERT_EQ(
      XGrabKeyboard(locker, DefaultRootWindow(locker), False, GrabModeAsync, GrabModeAsync, CurrentTime),
      GrabSuccess);
  XSync(locker, False);

  dictate("must not arrive");

  XUngrabKeyboard(locker, CurrentTime);
  XCloseDisplay(locker);
  EXPECT_TRUE(logs_.contains(log::Level::Warn,
                             "app_lib::output::clipboard_paste: keyboard held by another "
                             "application (screen locked?) — Control+V not sent; the text is in the "
                             "Scratchpad and History"));
  EXPECT_EQ(read_file(text_file_), "");
  EXPECT_EQ(shell_output("xclip -selection clipboard -o"), "kept") << "the clipboard was never touched";
}

TEST_F(PasteGui, TheKeyListenerTellsThePastesKeysFromOtherXTestKeys) {
  copy_by_other("-i", "before");
  start_target();
  platform::linux_backend::X11Keyboard keyboard(platform::linux_backend::key_injection_for(keys_));
  std::mutex mutex;
  std::vector<platform::KeyEvent> events;
  std::optional<Result<void>> started;
  std::thread listener([&] {
    keyboard.run(
        [&](const platform::KeyEvent& e) {
          std::lock_guard lock(mutex);
          events.push_back(e);
          return false;
        },
        [&](Result<void> r) {
          std::lock_guard lock(mutex);
          started = r;
        });
  });
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return started.has_value();
  }));
  ASSERT_TRUE(*started);

  dictate("ours");
  // Another XTest client (an on-screen keyboard, xdotool) types "a".
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  const KeyCode a = XKeysymToKeycode(other, XStringToKeysym("a"));
  XTestFakeKeyEvent(other, a, True, CurrentTime);
  XTestFakeKeyEvent(other, a, False, CurrentTime);
  XSync(other, False);
  XCloseDisplay(other);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return events.size() >= 6;
  }));
  keyboard.stop();
  listener.join();

  ASSERT_EQ(events.size(), 6u);
  const std::vector<std::pair<std::uint32_t, bool>> paste = {
      {0xA2, true}, {0x56, true}, {0x56, false}, {0xA2, false}};
  for (std::size_t i = 0; i < paste.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].vk, paste[i].first);
    EXPECT_EQ(events[i].down, paste[i].second);
    EXPECT_TRUE(events[i].injected);
    EXPECT_EQ(events[i].extra, kPasteTag);
  }
  EXPECT_EQ(events[4].vk, 0x41u);
  EXPECT_FALSE(events[4].injected) << "another program's XTest key counts as a real key";
  EXPECT_FALSE(events[5].injected);
}

TEST_F(PasteGui, AKeyboardMapWithoutVStillPastes) {
  ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
  copy_by_other("-i", "before");
  start_target();
  XSync(dpy_, False);

  dictate("latin text");

  EXPECT_TRUE(pump_until([&] { return read_file(text_file_) == "latin text"; }, 5s))
      << "target holds: " << read_file(text_file_).value_or("(nothing)");
  EXPECT_EQ(shell_output("xclip -selection clipboard -o"), "before");
  // The spare key code bound to "v" for the paste is given back.
  Display* check = XOpenDisplay(nullptr);
  ASSERT_TRUE(check);
  EXPECT_EQ(XKeysymToKeycode(check, XStringToKeysym("v")), 0);
  XCloseDisplay(check);
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
}

}  // namespace
}  // namespace zz::output
