// The tray with the fake backend: its menu and pictures, the state changes and their order, what each menu
// item and mouse event does, and the failures of each creation step.
#include "tray/tray.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "logging/capture.hpp"
#include "platform/fake/fake_events.hpp"
#include "platform/fake/fake_main_thread.hpp"
#include "platform/fake/fake_tray.hpp"
#include "platform/fake/fake_windows.hpp"
#include "tray/idle_picture.hpp"

namespace zz::tray {
namespace {

using platform::TrayButtonState;
using platform::TrayIconEvent;
using platform::TrayMouseButton;

struct TrayFixture : ::testing::Test {
  platform::fake::FakeTray backend;
  platform::fake::FakeMainThread main;
  platform::fake::FakeWindows windows;
  platform::fake::FakeEventSink events;
  int toggles = 0;
  std::vector<int> quits;
  SystemTray tray{backend, main,
                  TrayActions{.windows = windows,
                              .events = events,
                              .toggle_recording = [this] { ++toggles; },
                              .quit = [this](int code) { quits.push_back(code); }}};

  void SetUp() override { windows.add("main", {.visible = false, .minimized = true}); }
  platform::fake::FakeTrayIcon& icon() { return *backend.find(kTrayId); }
  void create() { ASSERT_TRUE(tray.create_tray()); }
};

// The colour of the opaque pixels, and whether every pixel is either fully transparent or that colour.
struct Colour {
  int r, g, b;
};
bool single_colour(const platform::RgbaImage& img, Colour c, int* opaque) {
  *opaque = 0;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    if (img.rgba[i + 3] == 0) continue;
    ++*opaque;
    if (img.rgba[i] != c.r || img.rgba[i + 1] != c.g || img.rgba[i + 2] != c.b || img.rgba[i + 3] != 255)
      return false;
  }
  return true;
}

TEST(TrayPictures, EachStateHasItsOwnSmallMicrophonePictureAndTooltip) {
  struct Case {
    TrayState state;
    const char* file;
    const char* tooltip;
    Colour colour;
  } cases[] = {
      {TrayState::Idle, "tray-default.png", "Zeru Zavuz", {0, 0, 0}},
      {TrayState::Recording, "tray-recording.png", "Zeru Zavuz \u2014 Recording...", {255, 184, 0}},
      {TrayState::Recognizing, "tray-recognizing.png", "Zeru Zavuz \u2014 Recognizing...", {42, 143, 242}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(picture_name(c.state), c.file);
    EXPECT_EQ(tooltip_of(c.state), c.tooltip);
    EXPECT_LT(embedded_picture(c.state).size(), 500u);
    log::LogCapture capture;
    auto img = load_tray_icon(c.state);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 88u);
    EXPECT_EQ(img->height, 88u);
    int opaque = 0;
    EXPECT_TRUE(single_colour(*img, c.colour, &opaque));
    EXPECT_GT(opaque, 88 * 88 / 8);  // a glyph, not an empty picture
    EXPECT_LT(opaque, 88 * 88 / 2);  // on a transparent background
    EXPECT_TRUE(
        capture.contains(log::Level::Info,
                         fmt::format("app_lib::tray::tray: loading tray icon (embedded) icon=\"{}\" bytes={}",
                                     c.file, embedded_picture(c.state).size())))
        << (capture.lines().empty() ? "" : capture.lines()[0]);
  }
}

TEST(TrayPictures, UndecodablePictureNamesTheFile) {
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto img = load_tray_icon(TrayState::Recording, junk);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().starts_with("decode tray icon failed (tray-recording.png): ")) << img.error();
  EXPECT_GT(img.error().size(), std::string("decode tray icon failed (tray-recording.png): ").size());
}

TEST_F(TrayFixture, CreateBuildsTheIconWithItsMenu) {
  log::LogCapture capture;
  create();
  const auto& spec = icon().spec;
  ASSERT_EQ(spec.menu.items.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"show", "Show Window"}, {"record", "Start Recording"}, {"settings", "Settings"}, {"quit", "Quit"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(spec.menu.items[i].id, expected[i].first);
    EXPECT_EQ(spec.menu.items[i].text, expected[i].second);
    EXPECT_TRUE(spec.menu.items[i].enabled);
    EXPECT_TRUE(spec.menu.items[i].accelerator.empty());
  }
  EXPECT_EQ(spec.tooltip, "Zeru Zavuz");
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_FALSE(spec.icon_as_template);
  EXPECT_EQ(spec.icon.width, 88u);
  EXPECT_TRUE(capture.contains(log::Level::Info, "app_lib::tray::tray: system tray created"));
}

TEST_F(TrayFixture, EachFailingCreationStepGivesItsText) {
  struct Case {
    std::string platform::fake::FakeTray::*step;
    const char* text;
  } cases[] = {
      {&platform::fake::FakeTray::fail_menu_item, "create menu item failed: boom"},
      {&platform::fake::FakeTray::fail_menu, "create tray menu failed: boom"},
      {&platform::fake::FakeTray::fail_build, "create tray icon failed: boom"},
  };
  for (const auto& c : cases) {
    platform::fake::FakeTray failing;
    failing.*(c.step) = "boom";
    SystemTray t{failing, main, TrayActions{.windows = windows, .events = events}};
    auto r = t.create_tray();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(failing.exists(kTrayId));
    // Without a tray a state change does nothing and logs nothing.
    log::LogCapture capture;
    t.set_tray_state(TrayState::Recognizing, 1);
    main.run_pending();
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST_F(TrayFixture, StateChangesReachTheIconInOrderOnTheMainThread) {
  create();
  tray.set_tray_state(TrayState::Recording, 1);
  tray.set_tray_state(TrayState::Recognizing, 1);
  EXPECT_TRUE(icon().tooltips.empty());  // nothing before the main thread runs
  tray.set_tray_state(TrayState::Idle, 1);
  tray.set_tray_state(TrayState::Recording, 2);
  tray.set_tray_state(TrayState::Recording, 2);  // the same state again sets the same picture again
  log::LogCapture capture;
  main.run_pending();
  EXPECT_EQ(icon().tooltips,
            (std::vector<std::string>{"Zeru Zavuz \u2014 Recording...", "Zeru Zavuz \u2014 Recognizing...",
                                      "Zeru Zavuz", "Zeru Zavuz \u2014 Recording...",
                                      "Zeru Zavuz \u2014 Recording..."}));
  ASSERT_EQ(icon().pictures.size(), 5u);
  EXPECT_EQ(icon().pictures[1].rgba, load_tray_icon(TrayState::Recognizing)->rgba);
  EXPECT_EQ(
      capture.count(log::Level::Info,
                    "app_lib::tray::tray: loading tray icon (embedded) icon=\"tray-recording.png\" bytes=" +
                        std::to_string(embedded_picture(TrayState::Recording).size())),
      3u);
}

// The idle picture is outlined while the host publishes no colours and takes the host's foreground when it
// does, also when the host changes it while Idle shows; the active pictures keep their own colours.
TEST_F(TrayFixture, IdlePictureFollowsTheHostsColours) {
  const platform::RgbaImage pictures[] = {*load_tray_icon(TrayState::Idle),
                                          *load_tray_icon(TrayState::Recording),
                                          *load_tray_icon(TrayState::Recognizing)};
  const auto raw = [&](TrayState s) { return pictures[static_cast<int>(s)]; };
  constexpr platform::Rgb kPale{220, 220, 220}, kGreen{150, 255, 150};
  create();
  EXPECT_EQ(icon().spec.icon, outline(raw(TrayState::Idle), kOutlineColour, kOutlineRadius));

  log::LogCapture capture;
  backend.set_host_foreground(kPale);  // Idle shows: redrawn at once, the tooltip left alone
  ASSERT_EQ(icon().pictures.size(), 1u);
  EXPECT_EQ(icon().pictures.back(), recolour(raw(TrayState::Idle), kPale));
  EXPECT_TRUE(icon().tooltips.empty());
  EXPECT_EQ(
      capture.count(log::Level::Info,
                    "app_lib::tray::tray: loading tray icon (embedded) icon=\"tray-default.png\" bytes=" +
                        std::to_string(embedded_picture(TrayState::Idle).size())),
      1u);

  tray.set_tray_state(TrayState::Recording, 1);
  main.run_pending();
  EXPECT_EQ(icon().pictures.back(), raw(TrayState::Recording));
  backend.set_host_foreground(kGreen);  // while recording: nothing to redraw
  EXPECT_EQ(icon().pictures.size(), 2u);
  tray.set_tray_state(TrayState::Recognizing, 1);
  tray.set_tray_state(TrayState::Idle, 1);
  main.run_pending();
  EXPECT_EQ(icon().pictures[2], raw(TrayState::Recognizing));
  EXPECT_EQ(icon().pictures.back(), recolour(raw(TrayState::Idle), kGreen));

  backend.set_host_foreground(std::nullopt);  // colours withdrawn: the outline again
  EXPECT_EQ(icon().pictures.back(), outline(raw(TrayState::Idle), kOutlineColour, kOutlineRadius));

  // A picture that cannot be set keeps the state it showed: a failed Recording leaves Idle following.
  backend.fail_set_icon = "no picture";
  tray.set_tray_state(TrayState::Recording, 2);
  main.run_pending();
  backend.fail_set_icon.clear();
  const auto shown = icon().pictures.size();
  backend.set_host_foreground(kPale);
  ASSERT_EQ(icon().pictures.size(), shown + 1);
  EXPECT_EQ(icon().pictures.back(), recolour(raw(TrayState::Idle), kPale));
}

TEST_F(TrayFixture, ChangesFromTwoThreadsTakeEffectInPostingOrder) {
  create();
  std::thread a([&] { tray.set_tray_state(TrayState::Recording, 1); });
  a.join();
  std::thread b([&] { tray.set_tray_state(TrayState::Recognizing, 1); });
  b.join();
  main.run_pending();
  EXPECT_EQ(icon().tooltips.back(), "Zeru Zavuz \u2014 Recognizing...");
}

TEST_F(TrayFixture, LateIdleOfAnEarlierRecordingDoesNotCoverTheNewOne) {
  create();
  tray.set_tray_state(TrayState::Recording, 1);
  tray.set_tray_state(TrayState::Recognizing, 1);
  tray.set_tray_state(TrayState::Recording, 2);  // a new recording while the first is transcribed
  tray.set_tray_state(TrayState::Idle, 1);       // the first one's request ends
  main.run_pending();
  EXPECT_EQ(icon().tooltips.back(), "Zeru Zavuz \u2014 Recording...");
  EXPECT_EQ(icon().tooltips.size(), 3u);
  tray.set_tray_state(TrayState::Recognizing, 2);
  tray.set_tray_state(TrayState::Idle, 2);
  main.run_pending();
  EXPECT_EQ(icon().tooltips.back(), "Zeru Zavuz");
}

TEST_F(TrayFixture, PictureFailureKeepsThePictureButStillChangesTheTooltip) {
  create();
  backend.fail_set_icon = "no picture";
  log::LogCapture capture;
  tray.set_tray_state(TrayState::Recording, 1);
  main.run_pending();
  EXPECT_TRUE(icon().pictures.empty());
  EXPECT_EQ(icon().tooltips, std::vector<std::string>{"Zeru Zavuz \u2014 Recording..."});
  EXPECT_TRUE(capture.contains(log::Level::Warn, "app_lib::tray::tray: update tray icon failed: no picture"));
  // A failing tooltip is ignored.
  backend.fail_set_icon.clear();
  backend.fail_set_tooltip = "no tooltip";
  tray.set_tray_state(TrayState::Idle, 1);
  main.run_pending();
  EXPECT_EQ(icon().pictures.size(), 1u);
}

TEST_F(TrayFixture, MenuItemsDoWhatTheySay) {
  create();
  backend.choose(kTrayId, "record");
  EXPECT_EQ(toggles, 1);
  backend.choose(kTrayId, "record");  // a second choice stops (or starts) again: the item never changes
  EXPECT_EQ(toggles, 2);
  EXPECT_FALSE(windows.get("main")->visible);

  backend.choose(kTrayId, "settings");
  EXPECT_TRUE(windows.get("main")->visible);
  EXPECT_FALSE(windows.get("main")->minimized);
  EXPECT_TRUE(windows.get("main")->focused);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].name, "navigate");
  EXPECT_EQ(events.events()[0].payload.dump(), R"({"page":"settings"})");

  windows.add("main", {.visible = false, .minimized = true});
  backend.choose(kTrayId, "show");
  EXPECT_TRUE(windows.get("main")->visible);
  EXPECT_FALSE(windows.get("main")->minimized);
  EXPECT_TRUE(windows.get("main")->focused);
  EXPECT_EQ(events.events().size(), 1u);

  for (const char* other : {"", "quit ", "Quit", "records", "sho"}) backend.choose(kTrayId, other);
  EXPECT_TRUE(quits.empty());
  EXPECT_EQ(toggles, 2);

  log::LogCapture capture;
  backend.choose(kTrayId, "quit");
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_TRUE(capture.contains(log::Level::Info, "app_lib::tray::tray: tray menu: user requested quit"));
}

TEST_F(TrayFixture, SettingsStillNavigatesWhenTheEventFailsOrNoWindowExists) {
  create();
  platform::fake::FakeWindows none;
  platform::fake::FakeTray b2;
  SystemTray t{b2, main, TrayActions{.windows = none, .events = events}};
  ASSERT_TRUE(t.create_tray());
  b2.choose(kTrayId, "settings");  // no main window: nothing to show, the event still goes out
  EXPECT_EQ(events.events_named("navigate").size(), 1u);
  events.set_failing(true);
  backend.choose(kTrayId, "settings");  // a failed event is dropped
  EXPECT_TRUE(windows.get("main")->visible);
}

TEST_F(TrayFixture, OnlyACompleteLeftClickBringsTheWindowForward) {
  create();
  const TrayIconEvent nothing[] = {
      {TrayIconEvent::Kind::Click, TrayMouseButton::Left, TrayButtonState::Down},
      {TrayIconEvent::Kind::Click, TrayMouseButton::Right, TrayButtonState::Up},
      {TrayIconEvent::Kind::Click, TrayMouseButton::Middle, TrayButtonState::Up},
      {TrayIconEvent::Kind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Down},
      {TrayIconEvent::Kind::Enter, TrayMouseButton::Left, TrayButtonState::Up},
      {TrayIconEvent::Kind::Move, TrayMouseButton::Left, TrayButtonState::Up},
      {TrayIconEvent::Kind::Leave, TrayMouseButton::Left, TrayButtonState::Up},
  };
  for (const auto& e : nothing) backend.mouse(kTrayId, e);
  EXPECT_FALSE(windows.get("main")->visible);
  backend.mouse(kTrayId, {TrayIconEvent::Kind::Click, TrayMouseButton::Left, TrayButtonState::Up});
  EXPECT_TRUE(windows.get("main")->visible);
  EXPECT_FALSE(windows.get("main")->minimized);
  EXPECT_TRUE(windows.get("main")->focused);
  EXPECT_EQ(toggles, 0);
}

TEST_F(TrayFixture, WarnsOnceWhenNoTrayEmbedsTheIcon) {
  for (bool embedded : {false, true}) {
    platform::fake::FakeTray b;
    b.embed_new_icons = embedded;
    SystemTray t{b, main, TrayActions{.windows = windows, .events = events}};
    ASSERT_TRUE(t.create_tray());
    runtime::Runtime rt(1);
    log::LogCapture capture;
    t.warn_unless_embedded_after(rt, std::chrono::milliseconds(20));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (main.run_pending() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::size_t warns = 0;
    for (const auto& r : capture.records()) warns += r.level == log::Level::Warn;
    EXPECT_EQ(warns, embedded ? 0u : 1u);
    if (!embedded) {
      EXPECT_NE(capture.records()[0].text.find("no system tray shows the tray icon"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zz::tray
