#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fake/fake_app_dirs.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zz::settings::AppSettings;
using zz::settings::HotkeyKey;
using zz::settings::RecordingMode;

namespace {

using zz::testing::read_file;
using zz::testing::TempDir;
using zz::testing::write_file;

AppSettings with(auto change) {
  AppSettings s;
  change(s);
  return s;
}

}  // namespace

TEST(SettingsReader, RulesTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AppSettings> expected;  // none: rejected
  };
  const AppSettings defaults;
  const std::vector<Case> cases = {
      {"empty object", "{}", defaults},
      {"one field", R"({"theme": "dark"})", with([](auto& s) { s.theme = "dark"; })},
      {"any theme text", R"({"theme": "neon ☂"})", with([](auto& s) { s.theme = "neon ☂"; })},
      {"wrong enum case", R"({"hotkey_key": "Control", "theme": "dark"})", std::nullopt},
      {"upper case enum", R"({"hotkey_key": "CAPSLOCK"})", std::nullopt},
      {"unknown enum", R"({"recording_mode": "press"})", std::nullopt},
      {"enum object form", R"({"hotkey_key": {"shift": null}})",
       with([](auto& s) { s.hotkey_key = HotkeyKey::Shift; })},
      {"enum object with value", R"({"hotkey_key": {"shift": 1}})", std::nullopt},
      {"enum object with two members", R"({"hotkey_key": {"shift": null, "control": null}})", std::nullopt},
      {"enum empty object", R"({"hotkey_key": {}})", std::nullopt},
      {"enum number", R"({"hotkey_key": 0})", std::nullopt},
      {"enum null", R"({"recording_mode": null})", std::nullopt},
      {"null boolean", R"({"auto_paste": null})", std::nullopt},
      {"null theme", R"({"theme": null})", std::nullopt},
      {"null device", R"({"audio_device_id": null})", defaults},
      {"device name", R"({"audio_device_id": "USB Mic"})",
       with([](auto& s) { s.audio_device_id = "USB Mic"; })},
      {"device number", R"({"audio_device_id": 3})", std::nullopt},
      {"number boolean", R"({"auto_start": 1})", std::nullopt},
      {"string boolean", R"({"has_completed_onboarding": "true"})", std::nullopt},
      {"key twice", R"({"theme": "dark", "theme": "light"})", std::nullopt},
      {"unknown key twice", R"({"x": 1, "x": 2})", std::nullopt},
      {"unknown keys skipped",
       R"({"future": {"deep": [1, {"a": null}], "a": {"a": 1, "a": 2}}, "Theme": 5, "auto_paste": false})",
       with([](auto& s) { s.auto_paste = false; })},
      {"array prefix", R"(["control", "toggle"])", with([](auto& s) {
         s.hotkey_key = HotkeyKey::Control;
         s.recording_mode = RecordingMode::Toggle;
       })},
      {"array full", R"(["shift", {"toggle": null}, false, "light", true, "Mic", true])", with([](auto& s) {
         s.hotkey_key = HotkeyKey::Shift;
         s.recording_mode = RecordingMode::Toggle;
         s.auto_paste = false;
         s.theme = "light";
         s.auto_start = true;
         s.audio_device_id = "Mic";
         s.has_completed_onboarding = true;
       })},
      {"array empty", "[]", defaults},
      {"array of eight", R"(["shift", "hold", true, "x", false, null, false, 1])", std::nullopt},
      {"array wrong element", R"(["shift", "hold", "yes"])", std::nullopt},
      {"string value", R"("capslock")", std::nullopt},
      {"null value", "null", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"empty text", "", std::nullopt},
      {"text after the value", R"({"theme": "dark"} x)", std::nullopt},
      {"second value", R"({}{})", std::nullopt},
      {"zero bytes after the value", std::string("{\"theme\": \"dark\"}\n\0\0\0", 21), std::nullopt},
      {"whitespace after", "{\"theme\": \"dark\"} \r\n\t ", with([](auto& s) { s.theme = "dark"; })},
  };
  for (const auto& c : cases) {
    auto r = zz::settings::parse_settings_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(r) << c.name;
    }
  }
}

TEST(SettingsReader, ErrorTextsNameTheFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"hotkey_key": "Control"})",
       "unknown variant `Control`, expected one of `control`, `shift`, `capslock` for field `hotkey_key`"},
      {R"({"auto_paste": null})", "invalid type: null, expected a boolean for field `auto_paste`"},
      {R"({"hotkey_key": 7})",
       "invalid type: integer `7`, expected variant identifier for field `hotkey_key`"},
      {R"({"theme": "a", "theme": "b"})", "duplicate field `theme`"},
      {R"([1,2,3,4,5,6,7,8])", "invalid length 8, expected struct AppSettings with 7 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    auto r = zz::settings::parse_settings_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(SettingsWriter, DefaultsAreNineLinesWithoutFinalLineBreak) {
  EXPECT_EQ(zz::settings::to_pretty_text(AppSettings{}),
            "{\n"
            "  \"hotkey_key\": \"capslock\",\n"
            "  \"recording_mode\": \"hold\",\n"
            "  \"auto_paste\": true,\n"
            "  \"theme\": \"system\",\n"
            "  \"auto_start\": false,\n"
            "  \"audio_device_id\": null,\n"
            "  \"has_completed_onboarding\": false\n"
            "}");
  EXPECT_EQ(zz::settings::to_compact_text(AppSettings{}),
            R"({"hotkey_key":"capslock","recording_mode":"hold","auto_paste":true,"theme":"system",)"
            R"("auto_start":false,"audio_device_id":null,"has_completed_onboarding":false})");
}

TEST(SettingsWriter, RoundTripsAwkwardTexts) {
  const std::string names[] = {"Mic \"Pro\" \\ 2", "Mikrofon (Realtek® Äudio) 🎤",
                               "tab\there\nline\x01\x1f\x7f", "", "C:\\dev\\mic/1"};
  for (const auto& name : names) {
    AppSettings s;
    s.audio_device_id = name;
    s.theme = name;
    s.hotkey_key = HotkeyKey::Control;
    s.recording_mode = RecordingMode::Toggle;
    s.has_completed_onboarding = true;
    for (const auto& text : {zz::settings::to_pretty_text(s), zz::settings::to_compact_text(s)}) {
      auto back = zz::settings::parse_settings_text(text);
      ASSERT_TRUE(back) << text << ": " << back.error();
      EXPECT_EQ(*back, s);
    }
    // The reply of get_settings and the compact writer agree byte for byte.
    EXPECT_EQ(zz::settings::to_ordered_json(s).dump(), zz::settings::to_compact_text(s));
  }
  EXPECT_EQ(zz::settings::json_quote("a\"b\\c\n\x01\x7f/é"), "\"a\\\"b\\\\c\\n\\u0001\x7f/é\"");
}

TEST(SettingsFile, NoFileGivesDefaultsCreatesTheFolderAndNoFile) {
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs(tmp.path());
  auto dir = *dirs.app_config_dir();
  ASSERT_FALSE(fs::exists(dir));
  auto r = zz::settings::load_settings(dirs);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, AppSettings{});
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(SettingsFile, WriteThenReadBack) {
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs(tmp.path());
  AppSettings s;
  s.audio_device_id = "Fone \"USB\" \\ ü";
  s.auto_start = true;
  ASSERT_TRUE(zz::settings::write_settings_file(dirs, s));
  auto path = *zz::settings::settings_path(dirs);
  EXPECT_EQ(path, *dirs.app_config_dir() / "settings.json");
  EXPECT_EQ(read_file(path), zz::settings::to_pretty_text(s));
  auto back = zz::settings::load_settings(dirs);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // Only settings.json remains: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, RejectedFilesGiveTheirErrors) {
  struct Case {
    std::string content;
    std::string prefix;
  };
  const Case cases[] = {
      {"", "settings parse error: "},
      {"\xEF\xBB\xBF{}", "settings parse error: "},
      {"{\"theme\": \"dark\"}\n}", "settings parse error: "},
      // a file whose tail was filled with zero bytes (a write cut short by a crash)
      {std::string("{\"theme\": \"dark\"}\0\0\0\0", 21), "settings parse error: "},
      {"{\"hotkey_key\": \"Control\"}", "settings parse error: unknown variant `Control`"},
      {"{\"theme\": \"\xC3\x28\"}", "settings read error: stream did not contain valid UTF-8"},
      {"{\"theme\": \"\xED\xA0\x80\"}", "settings read error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    zz::platform::fake::FakeAppDirs dirs(tmp.path());
    auto path = *zz::settings::settings_path(dirs);
    write_file(path, c.content);
    auto r = zz::settings::load_settings(dirs);
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_EQ(read_file(path), c.content);  // never rewritten
  }
  // Text after the value that is only whitespace is fine.
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs(tmp.path());
  write_file(*zz::settings::settings_path(dirs), "{\"theme\": \"dark\"}\n \r\n");
  auto ok = zz::settings::load_settings(dirs);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->theme, "dark");
}

TEST(SettingsFile, FolderAndReadFailures) {
  TempDir tmp;
  zz::platform::fake::FakeAppDirs failing(tmp.path());
  failing.set_failing(true);
  auto r = zz::settings::load_settings(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "config dir error: no home directory");
  EXPECT_EQ(zz::settings::write_settings_file(failing, {}).error(), "config dir error: no home directory");

  // The roaming folder is a file: the application folder cannot be created.
  write_file(tmp.path() / "config", "x");
  zz::platform::fake::FakeAppDirs blocked(tmp.path());
  auto c = zz::settings::load_settings(blocked);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("config dir create error: ")) << c.error();
  EXPECT_TRUE(c.error().ends_with(")")) << c.error();  // "... (os error N)"

  // settings.json is a folder: a read error, not "not found".
  TempDir tmp2;
  zz::platform::fake::FakeAppDirs dirs(tmp2.path());
  fs::create_directories(*dirs.app_config_dir() / "settings.json");
  auto d = zz::settings::load_settings(dirs);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "settings read error: Is a directory (os error 21)");
}

TEST(SettingsFile, FailedWriteLeavesThePreviousFileWhole) {
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs(tmp.path());
  AppSettings old;
  old.theme = "dark";
  ASSERT_TRUE(zz::settings::write_settings_file(dirs, old));
  auto path = *zz::settings::settings_path(dirs);
  const auto before = read_file(path);

  // The temporary file cannot be created (its name is taken by a folder).
  fs::create_directory(path.parent_path() / "settings.json.tmp");
  AppSettings next;
  next.theme = "light";
  auto r = zz::settings::write_settings_file(dirs, next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settings save error: Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), before);
  fs::remove(path.parent_path() / "settings.json.tmp");

  // The rename cannot replace the target (settings.json is now a non-empty folder): the temporary file goes.
  fs::remove(path);
  fs::create_directories(path / "keep");
  r = zz::settings::write_settings_file(dirs, next);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("settings save error: ")) << r.error();
  EXPECT_FALSE(fs::exists(path.parent_path() / "settings.json.tmp"));
  EXPECT_TRUE(fs::is_directory(path / "keep"));
}

namespace {
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }
constexpr auto k0600 = fs::perms::owner_read | fs::perms::owner_write;
}  // namespace

TEST(SettingsFile, TheFolderAndANewFileAreTheOwnersAlone) {
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs(tmp.path());
  ASSERT_TRUE(zz::settings::write_settings_file(dirs, AppSettings{}));
  EXPECT_EQ(mode_of(*dirs.app_config_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(*zz::settings::settings_path(dirs)), k0600);
}

TEST(SettingsFile, ALinkedFileIsWrittenWhereItLivesAndKeepsItsMode) {
  // As dotfile managers keep it: settings.json a relative link into another folder, the file there 0640.
  TempDir tmp;
  zz::platform::fake::FakeAppDirs dirs(tmp.path());
  auto link = *zz::settings::settings_path(dirs);
  const fs::path dotfiles = tmp.path() / "dotfiles";
  fs::create_directories(dotfiles);
  write_file(dotfiles / "zz.json", "{}");
  fs::permissions(dotfiles / "zz.json", k0600 | fs::perms::group_read, fs::perm_options::replace);
  fs::create_symlink(fs::relative(dotfiles / "zz.json", link.parent_path()), link);

  auto s = with([](AppSettings& a) { a.theme = "dark"; });
  ASSERT_TRUE(zz::settings::write_settings_file(dirs, s));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(read_file(dotfiles / "zz.json"), zz::settings::to_pretty_text(s));
  EXPECT_EQ(mode_of(dotfiles / "zz.json"), k0600 | fs::perms::group_read);
  EXPECT_EQ(*zz::settings::load_settings(dirs), s);
  // The temporary file stood beside the target and is gone; nothing was left beside the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), fs::directory_iterator()), 1);

  // A link to a file not there yet creates it there, for its owner alone.
  fs::remove(dotfiles / "zz.json");
  ASSERT_TRUE(zz::settings::write_settings_file(dirs, s));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(mode_of(dotfiles / "zz.json"), k0600);
}
