// The recording pill with fake windows: its placement and window attributes, the warm start, show and hide
// for one recording and across recordings, the focus hand-back after a late creation and the zombie check.
#include "pill/pill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "logging/capture.hpp"
#include "platform/fake/fake_main_thread.hpp"
#include "platform/fake/fake_overlay_windows.hpp"

namespace zz::pill {
namespace {

using Journal = std::vector<std::string>;

TEST(PillPlacement, CentredOnThePrimaryMonitor36PixelsBelowItsTop) {
  struct Case {
    std::optional<platform::Monitor> monitor;
    std::optional<Position> expected;
  } cases[] = {
      {platform::Monitor{0, 0, 1920, 1080, 1.5}, Position{530, 36}},
      {platform::Monitor{0, 0, 2560, 1440, 1.0}, Position{1170, 36}},
      {platform::Monitor{0, 0, 1920, 1080, 1.0}, Position{850, 36}},
      {platform::Monitor{0, 0, 1366, 768, 1.25}, Position{(1366 / 1.25 - 220) * 0.5, 36}},
      {platform::Monitor{1920, 0, 1920, 1080, 2.0}, Position{1920 + 370, 36}},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pill_position(c.monitor), c.expected);
}

TEST(PillPlacement, WindowAttributes) {
  const auto spec = pill_window_spec(false, platform::Monitor{0, 0, 1920, 1080, 1.0});
  EXPECT_EQ(spec.label, "floating");
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Zeru Zavuz");
  EXPECT_EQ(spec.width, 220);
  EXPECT_EQ(spec.height, 44);
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.decorated);
  EXPECT_FALSE(spec.shadow);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.focusable);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_EQ(spec.x, 850);
  EXPECT_EQ(spec.y, 36);
  EXPECT_TRUE(pill_window_spec(true, std::nullopt).visible);
  EXPECT_FALSE(pill_window_spec(true, std::nullopt).x.has_value());
}

struct PillFixture : ::testing::Test {
  platform::fake::FakeMainThread main;
  platform::fake::FakeOverlayWindows windows;
  runtime::Runtime rt{1};
  std::set<std::uint64_t> standing;  // recordings that still stand
  int stands_calls_before_end = -1;  // >= 0: the recordings end after this many checks
  Pill pill{
      {.main_thread = main, .windows = windows, .runtime = rt, .recording_stands = [this](std::uint64_t id) {
         if (stands_calls_before_end == 0) standing.clear();
         if (stands_calls_before_end > 0) --stands_calls_before_end;
         return standing.contains(id);
       }}};

  const platform::fake::FakeOverlayWindow* w() const { return windows.get("floating"); }
  bool shown() const { return w() && w()->visible && w()->view_visible; }
  // Runs the main thread's queue until `done` or 2 s.
  bool run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      main.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST_F(PillFixture, PrecreateMakesAHiddenPillOnce) {
  log::LogCapture capture;
  pill.precreate_pill();
  EXPECT_EQ(w(), nullptr);  // only on the main thread
  main.run_pending();
  ASSERT_NE(w(), nullptr);
  EXPECT_FALSE(w()->visible);
  EXPECT_FALSE(w()->view_visible);
  EXPECT_EQ(w()->x, 850);
  EXPECT_EQ(w()->y, 36);
  EXPECT_EQ(windows.journal, (Journal{"create floating hidden", "hide_view floating"}));
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "app_lib::commands: floating pill pre-created hidden (warm start)"));
  pill.precreate_pill();
  main.run_pending();
  EXPECT_EQ(windows.journal.size(), 2u);
  EXPECT_EQ(capture.records().size(), 1u);
}

TEST_F(PillFixture, PrecreateFailures) {
  windows.fail_hide_view = "view busy";
  {
    log::LogCapture capture;
    windows.fail_create = "no display";
    pill.precreate_pill();
    main.run_pending();
    EXPECT_TRUE(capture.contains(log::Level::Error,
                                 "app_lib::commands: floating pill pre-create failed: no display"));
    EXPECT_EQ(w(), nullptr);
  }
  log::LogCapture capture;
  windows.fail_create.clear();
  pill.precreate_pill();
  main.run_pending();
  EXPECT_TRUE(capture.contains(log::Level::Warn, "app_lib::commands: pill webview hide failed: view busy"));
  EXPECT_TRUE(
      capture.contains(log::Level::Info, "app_lib::commands: floating pill pre-created hidden (warm start)"));
}

TEST_F(PillFixture, ShowPlacesAnewThenShowsViewAndWindowAndHideReverses) {
  pill.precreate_pill();
  main.run_pending();
  windows.journal.clear();
  standing = {1};
  windows.monitor = platform::Monitor{0, 0, 1920, 1080, 1.5};  // the scale changed while hidden
  pill.show_pill(1);
  main.run_pending();
  EXPECT_EQ(windows.journal, (Journal{"move floating 530,36", "show_view floating", "show floating"}));
  EXPECT_TRUE(shown());
  windows.journal.clear();
  pill.hide_pill(1);
  main.run_pending();
  EXPECT_EQ(windows.journal, (Journal{"hide floating", "hide_view floating"}));
  EXPECT_FALSE(w()->visible);
}

TEST_F(PillFixture, ShowAndHideFailuresAreLogged) {
  pill.precreate_pill();
  main.run_pending();
  standing = {1};
  windows.fail_move = "x";
  windows.fail_show_view = "a";
  windows.fail_show = "b";
  windows.fail_hide = "c";
  windows.fail_hide_view = "d";
  log::LogCapture capture;
  pill.show_pill(1);
  pill.hide_pill(1);
  main.run_pending();
  std::vector<std::string> texts;
  for (const auto& r : capture.records()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"app_lib::commands: failed to show floating webview: a",
                                             "app_lib::commands: failed to show floating pill: b",
                                             "app_lib::commands: failed to hide floating pill: c",
                                             "app_lib::commands: failed to hide floating webview: d"}));
}

TEST_F(PillFixture, HideBeforeThePillExistsDoesNothing) {
  log::LogCapture capture;
  pill.hide_pill(1);
  main.run_pending();
  EXPECT_TRUE(windows.journal.empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PillFixture, LateCreationGivesTheFocusBackOnlyWhenThePillTookIt) {
  struct Case {
    bool desktop_focuses_new_windows;
    bool user_moves_focus_meanwhile;
    bool restored;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    platform::fake::FakeOverlayWindows ws;
    Pill p{{.main_thread = main, .windows = ws, .runtime = rt, .recording_stands = [](std::uint64_t) {
              return true;
            }}};
    ws.focus = 0x42;  // the editor the text goes to
    ws.focus_new_windows = c.desktop_focuses_new_windows;
    log::LogCapture capture;
    p.show_pill(7);
    main.run_pending();
    ASSERT_NE(ws.get("floating"), nullptr);
    EXPECT_TRUE(ws.get("floating")->visible);
    EXPECT_EQ(ws.get("floating")->x, 850);
    EXPECT_TRUE(capture.contains(log::Level::Info, "app_lib::commands: floating recording pill created"));
    if (c.user_moves_focus_meanwhile) ws.focus = 0x99;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    main.run_pending();
    const bool restored =
        capture.contains(log::Level::Debug, "app_lib::commands: restored foreground window focus (Windows)");
    EXPECT_EQ(restored, c.restored);
    if (c.restored) {
      EXPECT_EQ(ws.focus, 0x42u);
    }
    if (c.user_moves_focus_meanwhile) {
      EXPECT_EQ(ws.focus, 0x99u);
    }
  }
}

TEST_F(PillFixture, RecordingThatEndsWhileThePillIsCreatedLeavesItHidden) {
  standing = {1};
  stands_calls_before_end = 1;  // stands at the show, gone once the window exists
  windows.focus = 0x42;
  windows.focus_new_windows = true;
  log::LogCapture capture;
  pill.show_pill(1);
  main.run_pending();
  EXPECT_TRUE(capture.contains(
      log::Level::Warn,
      "app_lib::commands: recording ended before pill attach \u2014 dismissing zombie pill"));
  EXPECT_FALSE(w()->visible);
  EXPECT_FALSE(w()->view_visible);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  main.run_pending();
  EXPECT_EQ(std::count(windows.journal.begin(), windows.journal.end(), "set_foreground 66"), 0);
  // The next recording shows the existing pill.
  stands_calls_before_end = -1;
  standing = {2};
  pill.show_pill(2);
  main.run_pending();
  EXPECT_TRUE(shown());
}

TEST_F(PillFixture, FailedCreationIsTriedAgainAtTheNextShow) {
  standing = {1, 2};
  windows.fail_create = "no display";
  log::LogCapture capture;
  pill.show_pill(1);
  main.run_pending();
  EXPECT_TRUE(
      capture.contains(log::Level::Error, "app_lib::commands: failed to create floating pill: no display"));
  windows.fail_create.clear();
  pill.show_pill(2);
  main.run_pending();
  EXPECT_TRUE(w() && w()->visible);
}

TEST_F(PillFixture, ShowsAndHidesOfOlderRecordingsNeverOverrideANewerOne) {
  pill.precreate_pill();
  main.run_pending();
  standing = {1, 2};
  pill.show_pill(1);
  pill.show_pill(2);  // a new recording while the first one's stop is still on its way
  pill.hide_pill(1);  // the first one's late hide
  main.run_pending();
  EXPECT_TRUE(shown());
  pill.hide_pill(2);
  pill.show_pill(2);  // a delayed show arriving after its own recording's hide
  pill.show_pill(1);
  main.run_pending();
  EXPECT_FALSE(w()->visible);
}

TEST_F(PillFixture, DelayedShowChecksOnTheMainThreadThatItsRecordingStands) {
  pill.precreate_pill();
  main.run_pending();
  standing = {3};
  pill.show_pill(3);  // posted while the recording stands...
  standing.clear();   // ...which ends before the main thread runs it
  main.run_pending();
  EXPECT_FALSE(w()->visible);
  standing = {4};
  pill.show_pill(4);
  main.run_pending();
  EXPECT_TRUE(shown());
}

}  // namespace
}  // namespace zz::pill
