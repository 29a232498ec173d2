// GLib's records (GTK, GDK, GLib, WebKit) in our log: level mapping, the domain as target, the filter, and
// GLib's abort after an error record with the line written first.
#include "shell/glib_log_bridge.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "logging/log.hpp"
#include "logging/setup.hpp"

namespace {

namespace fs = std::filesystem;

class GlibLogBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zz-glib-bridge-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    zz::shell::install_glib_log_bridge();
  }
  void TearDown() override { fs::remove_all(dir_); }

  zz::log::LogOptions options(std::optional<std::string> filter) const {
    return {.folder = dir_, .filter = std::move(filter)};
  }

  // Every log file of the folder, concatenated.
  std::string log_text() const {
    std::string out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      out += ss.str();
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(GlibLogBridge, LevelsAndDomainsAtTheDefaultFilter) {
  {
    auto guard = zz::log::init_logging(options(std::nullopt));
    ASSERT_TRUE(guard) << guard.error();
    g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %s is odd", "w1");
    g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("WebKit", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("Gdk", G_LOG_LEVEL_INFO, "some info");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "hidden debug");
    g_log_structured("GLib", G_LOG_LEVEL_WARNING, "MESSAGE", "structured %d", 7);
    zz::log::flush();
  }
  const std::string log = log_text();
  for (const char* line :
       {" WARN Gtk: widget w1 is odd\n", "ERROR GLib-GIO: assertion failed\n", " INFO WebKit: a message\n",
        " INFO Gdk: some info\n", " WARN glib: no domain\n", " WARN GLib: structured 7\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("hidden debug"), std::string::npos) << log;
}

// The one critical a tray host's embedding of the tray icon gives at every start is logged at DEBUG with why
// it is harmless; the same text from another domain, any other GDK critical, stays an error.
TEST_F(GlibLogBridge, TheTrayEmbeddingsMapCriticalIsDebugAndNoOtherCritical) {
  const std::string critical =
      "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > 0' failed";
  {
    auto guard = zz::log::init_logging(options("debug"));
    ASSERT_TRUE(guard) << guard.error();
    g_log("Gdk", G_LOG_LEVEL_CRITICAL, "%s", critical.c_str());
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "%s", critical.c_str());
    g_log("Gdk", G_LOG_LEVEL_CRITICAL, "%s.", critical.c_str());
    g_log("Gdk", G_LOG_LEVEL_CRITICAL,
          "gdk_window_get_root_coords: assertion 'GDK_IS_WINDOW (window)' failed");
    zz::log::flush();
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("DEBUG Gdk: " + critical +
                     " (harmless: another program, such as the tray host embedding "
                     "the tray icon, mapped one of our windows; GDK only declines to "
                     "count that map)\n"),
            std::string::npos)
      << log;
  for (const std::string& line : {"ERROR Gtk: " + critical + "\n", "ERROR Gdk: " + critical + ".\n",
                                  std::string("ERROR Gdk: gdk_window_get_root_coords: assertion")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("ERROR Gdk: " + critical + "\n"), std::string::npos) << log;
}

TEST_F(GlibLogBridge, FilterDirectivesApplyToTheDomains) {
  {
    auto guard = zz::log::init_logging(options("warn,Gtk=debug"));
    ASSERT_TRUE(guard) << guard.error();
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "shown debug");
    g_log("Gdk", G_LOG_LEVEL_DEBUG, "other debug");
    g_log("WebKit", G_LOG_LEVEL_MESSAGE, "below warn");
    g_log("WebKit", G_LOG_LEVEL_WARNING, "at warn");
    zz::log::flush();
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("DEBUG Gtk: shown debug\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" WARN WebKit: at warn\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("other debug"), std::string::npos) << log;
  EXPECT_EQ(log.find("below warn"), std::string::npos) << log;
}

TEST_F(GlibLogBridge, WithoutALogRecordsAreDropped) {
  // No log installed: nothing to write to, and no crash.
  g_log("Gtk", G_LOG_LEVEL_WARNING, "nowhere");
  EXPECT_TRUE(log_text().empty());
}

TEST_F(GlibLogBridge, AnErrorRecordIsWrittenAndGlibStillAborts) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto opts = options(std::nullopt);
  EXPECT_DEATH(
      {
        auto guard = zz::log::init_logging(opts);
        if (!guard) std::_Exit(3);
        g_log("GLib", G_LOG_LEVEL_ERROR, "out of memory");
      },
      "");
  EXPECT_NE(log_text().find("ERROR GLib: out of memory\n"), std::string::npos) << log_text();
}

}  // namespace
