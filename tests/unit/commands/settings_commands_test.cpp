// The settings command bodies on a fresh AppState, the fake platform and files under a temporary folder.
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "logging/capture.hpp"
#include "platform/fake/fake_app_dirs.hpp"
#include "platform/fake/fake_autostart.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "support/poison.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zz::log::Level;
using zz::settings::AppSettings;
using zz::settings::HotkeyKey;
using zz::settings::RecordingMode;
using zz::state::AppState;
using zz::state::HotkeyConfig;

namespace {

using zz::testing::read_file;
using zz::testing::TempDir;

constexpr const char* kPoisoned = "lock error: poisoned lock: another task failed inside";

// A state without an HTTP client: the settings commands never touch it.
struct Fixture {
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs{tmp.path()};
  zz::platform::fake::FakeAutostart autostart;
  zz::state::HotkeyManager hotkey;
  AppState state;

  std::string reply() { return zz::commands::get_settings(state)->dump(); }
  fs::path file() { return *dirs.app_config_dir() / "settings.json"; }
  // The temporary file's name taken by a folder: every write of settings.json fails.
  void block_writes() { fs::create_directories(*dirs.app_config_dir() / "settings.json.tmp"); }
};

}  // namespace

TEST(SettingsCommands, GetSettingsAnswersCompactAndFailsOnAPoisonedLock) {
  Fixture f;
  // Before any file is read: the defaults.
  EXPECT_EQ(f.reply(), zz::settings::to_compact_text(AppSettings{}));
  f.state.app_settings.lock_ignoring_poison()->theme = "dark";
  EXPECT_EQ(f.reply(), R"({"hotkey_key":"capslock","recording_mode":"hold","auto_paste":true,"theme":"dark",)"
                       R"("auto_start":false,"audio_device_id":null,"has_completed_onboarding":false})");
  zz::testing::poison(f.state.app_settings);
  auto r = zz::commands::get_settings(f.state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPoisoned);
}

TEST(SettingsCommands, SaveAppliesHotkeyWritesFileThenMemory) {
  zz::log::LogCapture capture;
  Fixture f;
  AppSettings next;
  next.hotkey_key = HotkeyKey::Shift;
  next.recording_mode = RecordingMode::Toggle;
  next.audio_device_id = "Mic \"2\"";
  auto r = zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, next);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(f.hotkey.current_config(), (HotkeyConfig{RecordingMode::Toggle, HotkeyKey::Shift}));
  EXPECT_TRUE(
      capture.contains(Level::Info, "app_lib::hotkey::manager: hotkey config updated: Shift + Toggle"));
  EXPECT_EQ(read_file(f.file()), zz::settings::to_pretty_text(next));
  EXPECT_EQ(f.reply(), zz::settings::to_compact_text(next));
  // auto_start did not change: start at login was not touched.
  EXPECT_EQ(f.autostart.enable_calls + f.autostart.disable_calls, 0);
  // The hotkey is applied on every save, even an unchanged one.
  f.hotkey.set_hotkey_config(HotkeyKey::Control, RecordingMode::Hold);
  ASSERT_TRUE(zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, next));
  EXPECT_EQ(f.hotkey.current_config(), (HotkeyConfig{RecordingMode::Toggle, HotkeyKey::Shift}));
}

TEST(SettingsCommands, StartAtLoginFollowsOnlyChangesOfAutoStart) {
  Fixture f;
  AppSettings on;
  on.auto_start = true;
  ASSERT_TRUE(zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, on));
  EXPECT_EQ(f.autostart.enable_calls, 1);
  EXPECT_TRUE(*f.autostart.is_enabled());
  // The entry was removed outside the program; saving with the same auto_start leaves it alone.
  ASSERT_TRUE(f.autostart.disable());
  f.autostart.disable_calls = 0;
  ASSERT_TRUE(zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, on));
  EXPECT_EQ(f.autostart.enable_calls, 1);
  EXPECT_FALSE(*f.autostart.is_enabled());
  AppSettings off;
  ASSERT_TRUE(zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, off));
  EXPECT_EQ(f.autostart.disable_calls, 1);
}

TEST(SettingsCommands, StartAtLoginFailureIsAWarningAndTheSaveGoesOn) {
  zz::log::LogCapture capture;
  Fixture f;
  f.autostart.set_failing(true);
  AppSettings on;
  on.auto_start = true;
  auto r = zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, on);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(capture.contains(Level::Warn, "app_lib::commands: autostart enable failed: autostart refused"));
  EXPECT_EQ(f.reply(), zz::settings::to_compact_text(on));
  ASSERT_TRUE(zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, AppSettings{}));
  EXPECT_TRUE(
      capture.contains(Level::Warn, "app_lib::commands: autostart disable failed: autostart refused"));
}

TEST(SettingsCommands, FailedSaveKeepsTheRecordButHotkeyAndStartAtLoginAreApplied) {
  Fixture f;
  AppSettings old;
  old.theme = "dark";
  ASSERT_TRUE(zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, old));
  const auto file_before = read_file(f.file());
  f.block_writes();
  AppSettings next;
  next.hotkey_key = HotkeyKey::Control;
  next.auto_start = true;
  auto r = zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, next);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("settings save error: ")) << r.error();
  EXPECT_EQ(f.reply(), zz::settings::to_compact_text(old));
  EXPECT_EQ(read_file(f.file()), file_before);
  EXPECT_EQ(f.hotkey.current_config().hotkey_key, HotkeyKey::Control);
  EXPECT_TRUE(*f.autostart.is_enabled());

  // Without a folder at all: the folder's error, and still nothing in memory changes.
  f.dirs.set_failing(true);
  r = zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "config dir error: no home directory");
  EXPECT_EQ(f.reply(), zz::settings::to_compact_text(old));
}

TEST(SettingsCommands, SaveWithAPoisonedLock) {
  Fixture f;
  zz::testing::poison(f.state.app_settings);
  AppSettings on;
  on.auto_start = true;
  auto r = zz::commands::save_settings(f.state, f.hotkey, f.autostart, f.dirs, on);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPoisoned);
  // The current value counted as false, so start at login was switched on; the file is written by then.
  EXPECT_EQ(f.autostart.enable_calls, 1);
  EXPECT_EQ(read_file(f.file()), zz::settings::to_pretty_text(on));
}

TEST(SettingsCommands, CompleteOnboarding) {
  {
    zz::log::LogCapture capture;
    Fixture f;
    auto r = zz::commands::complete_onboarding(f.state, f.dirs);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    AppSettings done;
    done.has_completed_onboarding = true;
    EXPECT_EQ(read_file(f.file()), zz::settings::to_pretty_text(done));
    EXPECT_EQ(f.reply(), zz::settings::to_compact_text(done));
    EXPECT_EQ(capture.count(Level::Info, "app_lib::commands: onboarding completed and saved"), 1u);
  }
  {
    // The write fails: the error is returned, nothing logged, and the flag stays set in memory.
    zz::log::LogCapture capture;
    Fixture f;
    f.block_writes();
    auto r = zz::commands::complete_onboarding(f.state, f.dirs);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("settings save error: ")) << r.error();
    EXPECT_TRUE(f.state.app_settings.lock_ignoring_poison()->has_completed_onboarding);
    EXPECT_TRUE(capture.records().empty());
  }
  {
    Fixture f;
    zz::testing::poison(f.state.app_settings);
    auto r = zz::commands::complete_onboarding(f.state, f.dirs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPoisoned);
    EXPECT_FALSE(f.state.app_settings.lock_ignoring_poison()->has_completed_onboarding);
    EXPECT_FALSE(fs::exists(f.file()));
  }
}
