// The hidden-window notices with fake windows and notifications: when a failure is raised, when the banner
// is left to tell it, what a click on the notification does, and a desktop without a notification service.
#include "app/hidden_window_notices.hpp"

#include <gtest/gtest.h>

#include "logging/capture.hpp"
#include "platform/fake/fake_notifications.hpp"
#include "platform/fake/fake_windows.hpp"

namespace zz::app {
namespace {

using platform::kMainWindow;
using platform::fake::FakeNotifications;
using platform::fake::FakeWindow;
using platform::fake::FakeWindows;

constexpr char kPayment[] = "Free quota exhausted. Upgrade to keep transcribing.";

TEST(HiddenWindowNotices, RaisedOnlyWhileTheMainWindowIsNotShown) {
  struct Case {
    const char* name;
    FakeWindow main;
    bool raised;
  };
  const Case cases[] = {
      {"hidden to the tray", {.visible = false}, true},
      {"minimised", {.visible = true, .minimized = true}, true},
      {"hidden and minimised", {.visible = false, .minimized = true}, true},
      {"shown: the banner tells it", {.visible = true}, false},
  };
  for (const auto& c : cases) {
    FakeWindows windows;
    windows.add(kMainWindow, c.main);
    FakeNotifications notifications;
    HiddenWindowNotices notices(windows, notifications);
    notices.notify(kPayment);
    notices.notify(kPasteWithheldNotice);
    const std::vector<std::string> expected =
        c.raised ? std::vector<std::string>{kPayment, kPasteWithheldNotice} : std::vector<std::string>{};
    EXPECT_EQ(notifications.shown, expected) << c.name;
  }
}

TEST(HiddenWindowNotices, ASentenceThatWaitedIsDroppedIfTheMainWindowWasShownMeanwhile) {
  struct Case {
    const char* name;
    bool shown_meanwhile;
    std::vector<std::string> raised;
  };
  const Case cases[] = {
      {"still hidden when its turn comes", false, {kPayment}},
      {"shown meanwhile: the banner tells it", true, {}},
  };
  for (const auto& c : cases) {
    log::LogCapture logs{"trace"};
    FakeWindows windows;
    windows.add(kMainWindow, {.visible = false});
    FakeNotifications notifications;
    notifications.hold = true;  // a slow desktop
    HiddenWindowNotices notices(windows, notifications);
    notices.notify(kPayment);
    if (c.shown_meanwhile) {
      ASSERT_TRUE(windows.show(kMainWindow));
    }
    notifications.release();
    EXPECT_EQ(notifications.shown, c.raised) << c.name;
    EXPECT_EQ(
        logs.contains(log::Level::Debug, std::string("app_lib: desktop notification skipped (main window "
                                                     "shown): ") +
                                             kPayment),
        c.shown_meanwhile)
        << c.name;
  }
}

TEST(HiddenWindowNotices, AnEmptySentenceRaisesNothing) {
  FakeWindows windows;
  windows.add(kMainWindow);
  FakeNotifications notifications;
  HiddenWindowNotices notices(windows, notifications);
  notices.notify("");
  EXPECT_TRUE(notifications.shown.empty());
}

TEST(HiddenWindowNotices, AClickBringsTheMainWindowForward) {
  FakeWindows windows;
  windows.add(kMainWindow, {.visible = false, .minimized = true});
  FakeNotifications notifications;
  HiddenWindowNotices notices(windows, notifications);
  notices.notify(kPayment);
  notifications.click();
  const FakeWindow* main = windows.get(kMainWindow);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(notices.main_window_shown());
}

TEST(HiddenWindowNotices, WithoutANotificationServiceOnlyADebugLineIsWritten) {
  log::LogCapture logs{"trace"};
  FakeWindows windows;
  windows.add(kMainWindow);
  FakeNotifications notifications;
  notifications.fail_show = "The name org.freedesktop.Notifications was not provided by any .service files";
  HiddenWindowNotices notices(windows, notifications);
  notices.notify(kPayment);
  EXPECT_TRUE(logs.contains(log::Level::Debug,
                            "app_lib: desktop notification not shown: The name org.freedesktop.Notifications "
                            "was not provided by any .service files"));
  for (const auto& r : logs.records()) EXPECT_EQ(r.level, log::Level::Debug) << r.text;
}

}  // namespace
}  // namespace zz::app
