#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logging/capture.hpp"
#include "logging/daily_file.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"
#include "logging/prune.hpp"
#include "logging/setup.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using zz::log::Level;
using zz::log::LevelFilter;

namespace {

using zz::testing::read_file;
using zz::testing::TempDir;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));  // an unterminated tail shows up as its own entry
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

sys_time<microseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// Whether `line` begins with "YYYY-MM-DDTHH:MM:SS.ffffffZ ".
bool starts_with_time(const std::string& line) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != shape[i]) return false;
  return true;
}

// Replaces the leading time of each line with "T " after checking its shape.
std::vector<std::string> without_time(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    EXPECT_TRUE(starts_with_time(l)) << l;
    out.push_back("T " + l.substr(std::min<std::size_t>(l.size(), 28)));
  }
  return out;
}

}  // namespace

TEST(LogLine, TimeIsUtcRfc3339WithMicroseconds) {
  auto t = system_clock::time_point(utc(2025, 3, 14, 9, 26, 53, 589793)) + 999ns;
  EXPECT_EQ(zz::log::format_utc_time(t), "2025-03-14T09:26:53.589793Z");
  EXPECT_EQ(zz::log::format_utc_time(system_clock::time_point(utc(2025, 1, 9, 0, 0, 0))),
            "2025-01-09T00:00:00.000000Z");
  EXPECT_EQ(zz::log::log_file_name(system_clock::time_point(utc(2025, 3, 14, 23, 59, 59))),
            "zeru-zavuz.log.2025-03-14");
}

TEST(LogLine, LevelsArePaddedToFive) {
  zz::log::Field fields[] = {{"icon", "tray-idle.png"}, {"bytes", 1234}};
  auto body = zz::log::format_body("app_lib::tray::tray", "loading tray icon (embedded)", fields);
  auto t = system_clock::time_point(utc(2025, 3, 14, 9, 26, 53, 5));
  EXPECT_EQ(zz::log::format_line(t, Level::Info, body),
            "2025-03-14T09:26:53.000005Z  INFO app_lib::tray::tray: loading tray icon (embedded) "
            "icon=\"tray-idle.png\" bytes=1234\n");
  EXPECT_EQ(zz::log::format_line(t, Level::Warn, "x: y").substr(27), "  WARN x: y\n");
  EXPECT_EQ(zz::log::format_line(t, Level::Error, "x: y").substr(27), " ERROR x: y\n");
  EXPECT_EQ(zz::log::format_line(t, Level::Debug, "x: y").substr(27), " DEBUG x: y\n");
  EXPECT_EQ(zz::log::format_line(t, Level::Trace, "x: y").substr(27), " TRACE x: y\n");
}

TEST(LogLine, ControlCharactersNeverReachTheLineRaw) {
  // C0 controls, DEL and the C1 controls (U+009B opens an escape sequence in some terminals) in the message
  // and in a text field; other letters pass unchanged.
  zz::log::Field fields[] = {{"name",
                              "Mic\xC2\x9B"
                              "2J\x1b ü"}};
  EXPECT_EQ(zz::log::format_body("glib",
                                 "x\xC2\x9B"
                                 "31m\x7f\x01 é",
                                 fields),
            "glib: x\\u{9b}31m\\u{7f}\\u{1} é name=\"Mic\\u{9b}2J\\u{1b} ü\"");
}

TEST(LogFilter, DirectivesTable) {
  struct Case {
    const char* value;  // nullptr: the variable is not set
    Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {nullptr, Level::Info, "app_lib", true},
      {nullptr, Level::Debug, "app_lib", false},
      {"", Level::Info, "app_lib", true},
      {"debug", Level::Debug, "app_lib", true},
      {"debug", Level::Trace, "app_lib", false},
      {"DEBUG", Level::Debug, "app_lib::commands", true},
      {"warn", Level::Info, "app_lib", false},
      {"warn", Level::Warn, "app_lib", true},
      {"off", Level::Error, "app_lib", false},
      // a target directive covers the targets below it, not mere prefixes
      {"warn,app_lib::audio=debug", Level::Debug, "app_lib::audio::capture", true},
      {"warn,app_lib::audio=debug", Level::Debug, "app_lib::audio", true},
      {"warn,app_lib::audio=debug", Level::Debug, "app_lib::audiox", false},
      {"warn,app_lib::audio=debug", Level::Info, "app_lib::commands", false},
      // the most specific directive wins, whatever the order
      {"app_lib::audio::capture=error,app_lib=trace", Level::Warn, "app_lib::audio::capture", false},
      {"app_lib=trace,app_lib::audio::capture=error", Level::Warn, "app_lib::audio::capture", false},
      {"app_lib=trace,app_lib::audio::capture=error", Level::Trace, "app_lib::tray::tray", true},
      // only named targets pass when no bare level is given
      {"app_lib::commands=info", Level::Error, "app_lib", false},
      // for one target the last directive counts; spaces around directives are allowed
      {"app_lib=error, app_lib=debug ,", Level::Debug, "app_lib", true},
      // invalid texts fall back to "info" as a whole
      {"verbose=1", Level::Info, "app_lib", true},
      {"app_lib=loud", Level::Debug, "app_lib", false},
      {"debug,=warn", Level::Debug, "app_lib", false},
      {"debug,app lib", Level::Debug, "app_lib", false},
      {"debug,a=b=c", Level::Debug, "app_lib", false},
      {"[span]=debug", Level::Debug, "app_lib", false},
      // a bare word that is not a level, or no directive at all, is a typo: "info", never silence
      {"warning", Level::Info, "app_lib", true},
      {"warning", Level::Debug, "app_lib", false},
      {"verbose", Level::Info, "app_lib::commands", true},
      {",", Level::Info, "app_lib", true},
      {" , ", Level::Info, "app_lib", true},
      {"app_lib::commands", Level::Info, "app_lib", true},
      {"app_lib::commands", Level::Trace, "app_lib::commands", false},
      {"debug,warning", Level::Debug, "app_lib", false},
  };
  for (const auto& c : cases) {
    auto f = LevelFilter::from_env_value(c.value);
    EXPECT_EQ(f.enabled(c.level, c.target), c.passes)
        << (c.value ? c.value : "<unset>") << " / " << c.target << " / " << zz::log::padded_name(c.level);
  }
  EXPECT_FALSE(LevelFilter::parse("app_lib=loud").has_value());
  EXPECT_FALSE(LevelFilter::parse("warning").has_value());
  EXPECT_FALSE(LevelFilter::parse(",").has_value());
  EXPECT_EQ(LevelFilter::from_env_value("warn,app_lib::audio=debug").max_rank(), zz::log::rank(Level::Debug));
  EXPECT_EQ(LevelFilter::from_env_value("off").max_rank(), zz::log::kOff);
}

TEST(LogPrune, DeletesOnlyOldLogFiles) {
  TempDir dir;
  const auto now = system_clock::now();
  struct Case {
    const char* name;
    seconds age;
    bool is_dir;
    bool stays;
  };
  const Case cases[] = {
      {"zeru-zavuz.log.2025-01-01", hours(24 * 8), false, false},
      {"zeru-zavuz.log", hours(24 * 30), false, false},
      {"zeru-zavuz.log.2025-01-09", hours(24 * 2), false, true},
      {"other.txt", hours(24 * 365), false, true},
      {"zeru-zavuz.log.exact", seconds(604800), false, true},
      {"zeru-zavuz.log.just-over", seconds(604801), false, false},
      {"zeru-zavuz.logs-old", hours(24 * 9), false, false},  // the prefix is all that counts
      {"zeru-zavuz.log.folder", hours(24 * 9), true, true},
      {"Zeru-Zavuz.log.case", hours(24 * 9), false, true},
  };
  for (const auto& c : cases) {
    auto p = dir.path() / c.name;
    if (c.is_dir)
      fs::create_directory(p);
    else
      std::ofstream(p) << "x";
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(now - c.age));
  }
  zz::log::prune_old_logs(dir.path(), now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), c.stays) << c.name;
  // A missing folder is no failure.
  zz::log::prune_old_logs(dir.path() / "missing", now);
}

TEST(LogSetup, FolderUnderLocalDataBase) {
  EXPECT_EQ(zz::log::log_folder("/home/u/.local/state"),
            fs::path("/home/u/.local/state/ai.razived.zeru-zavuz/logs"));
  EXPECT_EQ(zz::log::log_folder("."), fs::path("./ai.razived.zeru-zavuz/logs"));
}

TEST(LogSetup, TheLogIsTheOwnersAlone) {
  TempDir dir;
  auto base = dir.path() / "local";
  zz::log::LogOptions opts;
  opts.folder = zz::log::log_folder(base);
  {
    auto guard = zz::log::init_logging(opts);
    ASSERT_TRUE(guard) << guard.error();
  }
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(opts.folder), fs::perms::owner_all);
  EXPECT_EQ(mode(opts.folder.parent_path()), fs::perms::owner_all);
  ASSERT_FALSE(fs::is_empty(opts.folder));
  for (const auto& e : fs::directory_iterator(opts.folder))
    EXPECT_EQ(mode(e.path()), fs::perms::owner_read | fs::perms::owner_write) << e.path();
}

TEST(LogSetup, WritesTheLineFormatByteForByte) {
  TempDir dir;
  auto base = dir.path() / "local";
  {
    zz::log::LogOptions opts;
    opts.folder = zz::log::log_folder(base);
    opts.filter = "debug";
    auto guard = zz::log::init_logging(std::move(opts));
    ASSERT_TRUE(guard) << guard.error();
    std::string path = "C:\\Users\\a \"b\"\n";
    zz::log::info("app_lib::tray::tray", {{"icon", "tray-idle.png"}, {"bytes", 1234}},
                  "loading tray icon (embedded)");
    zz::log::warn("app_lib", "settings load failed, using defaults: {}", "line1\nline2\r\t\x1b[31mred");
    zz::log::error("app_lib::storage::db", {{"path", path}, {"code", -1}}, "open database failed: {}", 14);
    zz::log::debug("app_lib", "hotkey event: {} {}", "Escape", "Pressed");
    zz::log::trace("app_lib", "not written at debug");
    zz::log::info("app_lib::commands", "onboarding completed and saved");
    zz::log::flush();
  }
  auto folder = zz::log::log_folder(base);
  auto name = zz::log::log_file_name(system_clock::now());
  ASSERT_TRUE(fs::exists(folder / name)) << name;
  auto text = read_file(folder / name);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  const std::vector<std::string> expected = {
      "T  INFO app_lib: ========== Zeru Zavuz startup ==========",
      "T  INFO app_lib::tray::tray: loading tray icon (embedded) icon=\"tray-idle.png\" bytes=1234",
      "T  WARN app_lib: settings load failed, using defaults: line1\\nline2\\r\\t\\u{1b}[31mred",
      "T ERROR app_lib::storage::db: open database failed: 14 path=\"C:\\\\Users\\\\a \\\"b\\\"\\n\" code=-1",
      "T DEBUG app_lib: hotkey event: Escape Pressed",
      "T  INFO app_lib::commands: onboarding completed and saved",
  };
  EXPECT_EQ(without_time(split_lines(text)), expected);
}

TEST(LogSetup, FilterFromTheVariable) {
  struct Case {
    const char* value;
    bool banner;
    bool debug_line;
  };
  const Case cases[] = {{"warn", false, false},
                        {"debug", true, true},
                        {"no such=level", true, false},
                        {"warning", true, false}};
  for (const auto& c : cases) {
    TempDir dir;
    ::setenv(zz::log::kLogFilterVariable, c.value, 1);
    {
      auto guard = zz::log::init_logging(dir.path());
      ASSERT_TRUE(guard) << guard.error();
      zz::log::debug("app_lib", "hotkey event: x y");
      zz::log::flush();
    }
    ::unsetenv(zz::log::kLogFilterVariable);
    auto text = read_file(zz::log::log_folder(dir.path()) / zz::log::log_file_name(system_clock::now()));
    EXPECT_EQ(text.find("Zeru Zavuz startup") != std::string::npos, c.banner) << c.value;
    EXPECT_EQ(text.find("hotkey event") != std::string::npos, c.debug_line) << c.value;
  }
}

TEST(LogSetup, MidnightSplitsFilesByUtcWhateverTheTimeZone) {
  TempDir dir;
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date differs from the UTC one
  ::tzset();
  std::atomic<std::int64_t> now_us{
      duration_cast<microseconds>(utc(2025, 3, 14, 23, 59, 58).time_since_epoch()).count()};
  {
    zz::log::LogOptions opts;
    opts.folder = dir.path();
    opts.clock = [&] { return system_clock::time_point(microseconds(now_us.load())); };
    auto guard = zz::log::init_logging(std::move(opts));
    ASSERT_TRUE(guard) << guard.error();
    now_us = duration_cast<microseconds>(utc(2025, 3, 14, 23, 59, 59).time_since_epoch()).count();
    zz::log::info("app_lib", "before midnight");
    now_us = duration_cast<microseconds>(utc(2025, 3, 15, 0, 0, 1).time_since_epoch()).count();
    zz::log::info("app_lib", "after midnight");
    zz::log::flush();
  }
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  auto day1 = split_lines(read_file(dir.path() / "zeru-zavuz.log.2025-03-14"));
  auto day2 = split_lines(read_file(dir.path() / "zeru-zavuz.log.2025-03-15"));
  ASSERT_EQ(day1.size(), 2u);
  EXPECT_EQ(day1[1], "2025-03-14T23:59:59.000000Z  INFO app_lib: before midnight");
  ASSERT_EQ(day2.size(), 1u);
  EXPECT_EQ(day2[0], "2025-03-15T00:00:01.000000Z  INFO app_lib: after midnight");
  EXPECT_FALSE(fs::exists(dir.path() / "zeru-zavuz.log.2025-03-16"));
}

TEST(LogSetup, AppendsToTheDaysFileAndPrunesFirst) {
  TempDir dir;
  auto name = zz::log::log_file_name(system_clock::now());
  std::ofstream(dir.path() / name) << "earlier line\n";
  std::ofstream(dir.path() / "zeru-zavuz.log.2000-01-01") << "old\n";
  fs::last_write_time(dir.path() / "zeru-zavuz.log.2000-01-01",
                      fs::file_time_type::clock::now() - hours(24 * 8));
  {
    zz::log::LogOptions opts;
    opts.folder = dir.path();
    auto guard = zz::log::init_logging(std::move(opts));
    ASSERT_TRUE(guard) << guard.error();
  }
  auto lines = split_lines(read_file(dir.path() / name));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_FALSE(fs::exists(dir.path() / "zeru-zavuz.log.2000-01-01"));
}

TEST(LogSetup, FailuresAreReportedForTheCallerToAbort) {
  TempDir dir;
  std::ofstream(dir.path() / "not-a-folder") << "x";
  zz::log::LogOptions bad;
  bad.folder = dir.path() / "not-a-folder" / "logs";
  auto r = zz::log::init_logging(std::move(bad));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("initializing rolling file appender failed")) << r.error();

  zz::log::LogOptions first;
  first.folder = dir.path() / "a";
  auto guard = zz::log::init_logging(std::move(first));
  ASSERT_TRUE(guard) << guard.error();
  zz::log::LogOptions second;
  second.folder = dir.path() / "b";
  auto again = zz::log::init_logging(std::move(second));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Unable to install global subscriber")) << again.error();
}

TEST(LogSetup, ManyThreadsLogWholeLinesInTheirOwnOrder) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  {
    zz::log::LogOptions opts;
    opts.folder = dir.path();
    auto guard = zz::log::init_logging(std::move(opts));
    ASSERT_TRUE(guard) << guard.error();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          zz::log::info("app_lib::audio::capture", {{"thread", t}, {"text", "x\ty"}}, "line {}", i);
      });
    for (auto& th : threads) th.join();
    // Dropping the guard writes what is still queued.
  }
  auto lines = split_lines(read_file(dir.path() / zz::log::log_file_name(system_clock::now())));
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const auto& l = lines[n];
    ASSERT_TRUE(starts_with_time(l)) << l;
    const std::string head = "  INFO app_lib::audio::capture: line ";
    ASSERT_EQ(l.substr(27, head.size()), head) << l;
    int i = -1, t = -1;
    char tail[16] = {};
    ASSERT_EQ(std::sscanf(l.c_str() + 27 + head.size(), "%d thread=%d text=%15s", &i, &t, tail), 3) << l;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    EXPECT_EQ(std::string(tail), "\"x\\ty\"") << l;
    EXPECT_EQ(i, next[t]++) << l;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST(LogFile, TwoWritersOfOneDayNeverCutEachOthersLines) {
  // Two processes (a second start before it hands over) append to the same day's file.
  TempDir dir;
  const auto now = system_clock::now();
  auto a = zz::log::DailyFile::open(dir.path(), now);
  auto b = zz::log::DailyFile::open(dir.path(), now);
  ASSERT_TRUE(a && b);
  const std::string line_a = std::string(3000, 'a') + "\n";
  const std::string line_b = std::string(3000, 'b') + "\n";
  for (int i = 0; i < 10; ++i) {
    (*a)->write(now, line_a);
    (*b)->write(now, line_b);
  }
  (*a)->flush();
  (*b)->flush();
  auto lines = split_lines(read_file(dir.path() / zz::log::log_file_name(now)));
  ASSERT_EQ(lines.size(), 20u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i] + "\n", i % 2 ? line_b : line_a) << "line " << i;
}

TEST(LogWriter, FullQueueDropsNewLinesWithoutWaiting) {
  TempDir dir;
  auto file = zz::log::DailyFile::open(dir.path(), system_clock::now());
  ASSERT_TRUE(file);
  zz::log::NonBlockingWriter writer(std::move(*file), 3);
  writer.pause_for_test(true);
  int accepted = 0;
  for (int i = 0; i < 5; ++i)
    accepted += writer.push(system_clock::now(), "line " + std::to_string(i) + "\n");
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(writer.dropped(), 2u);
  writer.pause_for_test(false);
  writer.flush();
  // Room again: the next line is taken.
  EXPECT_TRUE(writer.push(system_clock::now(), "line 5\n"));
  writer.flush();
  auto lines = split_lines(read_file(dir.path() / zz::log::log_file_name(system_clock::now())));
  EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2", "line 5"}));
}

TEST(LogCapture, TakesRecordsAndGivesTheLogBack) {
  EXPECT_FALSE(zz::log::enabled(Level::Error, "app_lib"));  // nothing installed: nothing passes
  {
    zz::log::LogCapture capture("info");
    zz::log::info("app_lib::commands", "onboarding completed and saved");
    zz::log::debug("app_lib::commands", "filtered out");
    zz::log::warn("app_lib::hotkey::manager", {{"n", 5u}}, "register Esc shortcut failed: {}", "taken");
    EXPECT_TRUE(capture.contains(Level::Info, "app_lib::commands: onboarding completed and saved"));
    EXPECT_TRUE(
        capture.contains(Level::Warn, "app_lib::hotkey::manager: register Esc shortcut failed: taken n=5"));
    EXPECT_EQ(capture.records().size(), 2u);
  }
  EXPECT_FALSE(zz::log::enabled(Level::Error, "app_lib"));
}
