#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/xdg_app_dirs.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zz::platform::linux_backend::EnvLookup;
using zz::platform::linux_backend::XdgAppDirs;
using zz::platform::linux_backend::XdgAutostart;

namespace {

using zz::testing::read_file;
using zz::testing::TempDir;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The argument vector a freedesktop launcher builds from the entry: GLib's key-file reading (string
// escapes), its shell-style splitting (quoting) and the "%%" field code.
std::vector<std::string> launcher_argv(const fs::path& entry) {
  GKeyFile* kf = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      for (gint i = 0; i < argc; ++i) {
        std::string a = argv[i];
        for (std::size_t pos = 0; (pos = a.find("%%", pos)) != std::string::npos; ++pos) a.erase(pos, 1);
        out.push_back(a);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(kf);
  return out;
}

}  // namespace

TEST(XdgAppDirs, FoldersFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> config;  // none: an error
    std::string local;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.config/ai.razived.zeru-zavuz", "/home/u/.local/state"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/state"}},
       "/cfg/ai.razived.zeru-zavuz",
       "/state"},
      {{{"HOME", "/home/u"}, {"LOCALAPPDATA", "/win/local"}, {"XDG_STATE_HOME", "/state"}},
       "/home/u/.config/ai.razived.zeru-zavuz",
       "/win/local"},
      // relative or empty XDG values are ignored
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_STATE_HOME", ""}},
       "/home/u/.config/ai.razived.zeru-zavuz",
       "/home/u/.local/state"},
      // LOCALAPPDATA that is empty or not text counts as missing
      {{{"HOME", "/home/u"}, {"LOCALAPPDATA", ""}},
       "/home/u/.config/ai.razived.zeru-zavuz",
       "/home/u/.local/state"},
      {{{"HOME", "/home/u"}, {"LOCALAPPDATA", "/bad\xff"}},
       "/home/u/.config/ai.razived.zeru-zavuz",
       "/home/u/.local/state"},
      {{}, std::nullopt, "."},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/ai.razived.zeru-zavuz", "."},
  };
  for (const auto& c : cases) {
    XdgAppDirs dirs(env_of(c.env));
    auto config = dirs.app_config_dir();
    if (c.config) {
      ASSERT_TRUE(config) << *c.config;
      EXPECT_EQ(*config, fs::path(*c.config));
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), "no home directory");
    }
    EXPECT_EQ(dirs.local_data_base(), fs::path(c.local));
  }
}

TEST(XdgAutostart, ExecLineQuotesTheProgram) {
  using zz::platform::linux_backend::desktop_exec_value;
  struct Case {
    std::string program;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/zeru-zavuz", R"("/usr/bin/zeru-zavuz" --autostart)"},
      {"/opt/Zeru Zavuz/zeru-zavuz", R"("/opt/Zeru Zavuz/zeru-zavuz" --autostart)"},
      // the quoting's backslashes are doubled again by the string escapes (read back before the quoting)
      {"/opt/a \"b\"/z", R"("/opt/a \\"b\\"/z" --autostart)"},
      {"/opt/$HOME/`x`/z", R"("/opt/\\$HOME/\\`x\\`/z" --autostart)"},
      {"/opt/back\\slash/z", R"("/opt/back\\\\slash/z" --autostart)"},
      {"/opt/100%/z", R"("/opt/100%%/z" --autostart)"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.program, {"--autostart"}), c.exec) << c.program;
  EXPECT_EQ(desktop_exec_value("/p", {"two words", ""}), R"("/p" "two words" "")");
}

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir tmp;
  const fs::path program = tmp.path() / "Zeru Zavuz \"beta\" $1 `x` back\\slash 100%" / "zeru-zavuz";
  XdgAutostart autostart(program, {"--autostart"}, env_of({{"XDG_CONFIG_HOME", tmp.path() / "config"}}));
  auto entry = tmp.path() / "config" / "autostart" / "ai.razived.zeru-zavuz.desktop";
  EXPECT_EQ(*autostart.entry_path(), entry);
  EXPECT_FALSE(*autostart.is_enabled());

  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Zeru Zavuz\n"
            "Exec=" +
                zz::platform::linux_backend::desktop_exec_value(program, {"--autostart"}) +
                "\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");
  // A desktop reads back exactly the program and the switch.
  EXPECT_EQ(launcher_argv(entry), (std::vector<std::string>{program.string(), "--autostart"}));
  // GLib accepts such an entry as an application (it wants the program to exist, and it looks for it
  // before expanding "%%", so this one has no percent sign).
  {
    const fs::path plain = tmp.path() / "Zeru Zavuz \"beta\" $1 `x` back\\slash" / "zeru-zavuz";
    fs::create_directories(plain.parent_path());
    std::ofstream(plain) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/ran.tmp\"\n"
                         << "mv \"$(dirname \"$0\")/ran.tmp\" \"$(dirname \"$0\")/ran\"\n";
    fs::permissions(plain, fs::perms::owner_all);
    XdgAutostart other(plain, {"--autostart"}, env_of({{"XDG_CONFIG_HOME", tmp.path() / "other"}}));
    ASSERT_TRUE(other.enable());
    auto other_entry = *other.entry_path();
    EXPECT_EQ(launcher_argv(other_entry), (std::vector<std::string>{plain.string(), "--autostart"}));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(other_entry.c_str());
    ASSERT_NE(info, nullptr);
    // Launched the way a session starts it, the program gets exactly its path and the switch.
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    auto ran = plain.parent_path() / "ran";
    for (int i = 0; i < 500 && !fs::exists(ran); ++i) g_usleep(10000);
    EXPECT_EQ(read_file(ran), plain.string() + "\n--autostart\n");
    g_object_unref(info);
  }
  // Enabling again rewrites the same entry; no temporary file stays behind.
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*autostart.is_enabled());
  // Already off: still success.
  EXPECT_TRUE(autostart.disable());
}

TEST(XdgAutostart, Failures) {
  TempDir tmp;
  XdgAutostart homeless("/usr/bin/zeru-zavuz", {"--autostart"}, env_of({}));
  auto r = homeless.enable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no home directory");

  XdgAutostart relative("zeru-zavuz", {"--autostart"}, env_of({{"XDG_CONFIG_HOME", tmp.path()}}));
  EXPECT_FALSE(relative.enable());
  EXPECT_FALSE(fs::exists(tmp.path() / "autostart" / "ai.razived.zeru-zavuz.desktop"));

  // The autostart folder's place is taken by a file.
  std::ofstream(tmp.path() / "autostart") << "x";
  XdgAutostart blocked("/usr/bin/zeru-zavuz", {"--autostart"}, env_of({{"XDG_CONFIG_HOME", tmp.path()}}));
  auto b = blocked.enable();
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().ends_with(")")) << b.error();  // "... (os error N)"

  auto self = XdgAutostart::current_program();
  ASSERT_TRUE(self) << self.error();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->filename(), "xdg_backends_test");
}
