// The history database and the exports on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/capture.hpp"
#include "platform/fake/fake_app_dirs.hpp"
#include "storage/db.hpp"
#include "storage/export.hpp"
#include "support/history_db_peer.hpp"

namespace fs = std::filesystem;
using zz::platform::fake::FakeAppDirs;
using zz::storage::HistoryDb;
using zz::storage::HistoryDbTestPeer;
using zz::storage::HistoryRecord;

namespace {

constexpr const char* kPoisoned = "DB lock error: poisoned lock: another task failed inside";

fs::path make_temp_root() {
  std::string tmpl = (fs::temp_directory_path() / "zz-storage-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// "YYYY-MM-DDTHH:MM:SS": what SQLite's strftime default writes.
bool is_utc_timestamp(const std::string& t) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (t.size() != shape.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i]) return false;
  return true;
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// A second connection of our own, for what the program never does itself: odd rows, triggers, dropped tables.
class RawDb {
 public:
  explicit RawDb(const fs::path& p) { sqlite3_open(p.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
  }
  std::int64_t scalar(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    sqlite3_step(s);
    std::int64_t v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

class HistoryDbTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_root();
    dirs_ = std::make_unique<FakeAppDirs>(root_);
  }
  void TearDown() override {
    db_.reset();
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path config_dir() const { return root_ / "config" / "ai.razived.zeru-zavuz"; }
  fs::path db_path() const { return config_dir() / "history.db"; }
  HistoryDb& open() {
    auto r = zz::storage::open_history_db(*dirs_);
    EXPECT_TRUE(r) << r.error();
    db_ = *r;
    return *db_;
  }
  std::vector<std::int64_t> ids(std::optional<std::string_view> search = std::nullopt) {
    std::vector<std::int64_t> out;
    auto rows = zz::storage::query_history_all(*db_, search);
    EXPECT_TRUE(rows) << rows.error();
    for (const auto& r : rows.value_or(std::vector<HistoryRecord>{})) out.push_back(r.id);
    return out;
  }
  void insert_n(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(zz::storage::insert_history(*db_, "row " + std::to_string(i), i));
  }

  fs::path root_;
  std::unique_ptr<FakeAppDirs> dirs_;
  std::shared_ptr<HistoryDb> db_;
};

TEST_F(HistoryDbTest, TheFolderAndTheFilesAreTheOwnersAlone) {
  auto& db = open();
  ASSERT_TRUE(zz::storage::insert_history(db, "private words", 1));
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(config_dir()), fs::perms::owner_all);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path p = db_path().string() + suffix;
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(mode(p), fs::perms::owner_read | fs::perms::owner_write) << p;
  }
}

TEST_F(HistoryDbTest, OpenMakesTheFolderTheTableAndTheIndexAndKeepsRowsOnReopen) {
  zz::log::LogCapture log;
  auto& db = open();
  EXPECT_EQ(db.path(), db_path());
  EXPECT_TRUE(
      log.contains(zz::log::Level::Info, "app_lib::storage::db: database initialized: " + db_path().string()))
      << testing::PrintToString(log.lines());
  ASSERT_TRUE(fs::exists(db_path()));

  // What the sqlite3 tool sees in the file the program made.
  const std::string expected =
      "CREATE TABLE history (\n"
      "                id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "                text        TEXT NOT NULL,\n"
      "                duration_ms INTEGER NOT NULL,\n"
      "                created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S','now'))\n"
      "            );\n"
      "CREATE TABLE sqlite_sequence(name,seq);\n"
      "CREATE INDEX idx_history_created_at ON history(created_at DESC);\n";
  const std::string schema_cmd = std::string(ZZ_SQLITE3_CLI) + " '" + db_path().string() + "' .schema";
  EXPECT_EQ(run_capture(schema_cmd), expected);

  ASSERT_EQ(zz::storage::insert_history(db, "kept", 1200).value(), 1);
  db_.reset();
  auto& again = open();  // the schema batch runs again and changes nothing
  EXPECT_EQ(run_capture(schema_cmd), expected);
  auto rows = zz::storage::query_history_all(again, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "kept");
  EXPECT_EQ(rows[0].duration_ms, 1200);
  EXPECT_TRUE(is_utc_timestamp(rows[0].created_at)) << rows[0].created_at;
}

TEST_F(HistoryDbTest, OpenFailuresNameTheirStep) {
  // No config folder to be had.
  dirs_->set_failing(true);
  EXPECT_EQ(zz::storage::open_history_db(*dirs_).error(), "get app data dir failed: no home directory");
  dirs_->set_failing(false);

  // A file where a parent folder belongs.
  write_file(root_ / "config", "not a folder");
  auto r = zz::storage::open_history_db(*dirs_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("create app data dir failed: ", 0), 0u) << r.error();
  fs::remove(root_ / "config");

  // A folder where the database file belongs.
  fs::create_directories(db_path());
  r = zz::storage::open_history_db(*dirs_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("open database failed: ", 0), 0u) << r.error();
  fs::remove(db_path());

  // A corrupted file: SQLite opens it lazily, the schema batch finds it is no database.
  write_file(db_path(), std::string(4096, 'x'));
  r = zz::storage::open_history_db(*dirs_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "init database tables failed: file is not a database");
  fs::remove(db_path());

  // A folder the program may not write into (root may write anywhere, so only as another user).
  if (geteuid() != 0) {
    fs::permissions(config_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    r = zz::storage::open_history_db(*dirs_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("open database failed: ", 0), 0u) << r.error();
    fs::permissions(config_dir(), fs::perms::owner_all);
  }
}

TEST_F(HistoryDbTest, InsertKeepsOnlyTheNewest500AndIdsAreNeverReused) {
  auto& db = open();
  insert_n(500);
  auto id = zz::storage::insert_history(db, "the 501st", 5);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 501);
  EXPECT_EQ(zz::storage::count_history(db, std::nullopt).value(), 500);
  auto all = ids();
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front(), 501);
  EXPECT_EQ(all.back(), 2);
  EXPECT_EQ(zz::storage::query_history_page(db, 0, std::nullopt).value().front().text, "the 501st");

  ASSERT_TRUE(zz::storage::delete_history_rows(db, std::nullopt));
  EXPECT_EQ(zz::storage::count_history(db, std::nullopt).value(), 0);
  EXPECT_EQ(zz::storage::insert_history(db, "after clear", 1).value(), 502);
}

TEST_F(HistoryDbTest, PagesAreFiftyNewestFirstAndTheOffsetSaturates) {
  auto& db = open();
  insert_n(120);
  struct Case {
    std::uint32_t page;
    std::size_t size;
    std::int64_t first_id;
  };
  const Case cases[] = {
      {0, 50, 120},
      {1, 50, 70},
      {2, 20, 20},
      {3, 0, 0},
      // 85899346 × 50 = 4294967300: wrapped to 32 bits that would be offset 4 and give rows.
      {85899346, 0, 0},
      {4294967295u, 0, 0},
  };
  for (const auto& c : cases) {
    auto page = zz::storage::query_history_page(db, c.page, std::nullopt);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), c.size) << c.page;
    if (c.size == 0) continue;
    EXPECT_EQ(page->front().id, c.first_id) << c.page;
    for (std::size_t i = 1; i < page->size(); ++i) EXPECT_EQ((*page)[i].id, (*page)[i - 1].id - 1);
  }
}

TEST_F(HistoryDbTest, SearchIsLikeWithWildcardsAndAsciiCaseFolding) {
  auto& db = open();
  const char* texts[] = {"abc", "ABC",      "50% off",     "5000",       "a_c",
                         "xyz", " padded ", "\xC3\x89lan", "\xC3\xA9lan"};
  for (const char* t : texts) ASSERT_TRUE(zz::storage::insert_history(db, t, 0));
  // ids: abc 1, ABC 2, "50% off" 3, 5000 4, a_c 5, xyz 6, " padded " 7, Élan 8, élan 9
  struct Case {
    std::optional<std::string> term;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {std::nullopt, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"b", {2, 1}},
      {"B", {2, 1}},
      {"50%", {4, 3}},     // % is a wildcard
      {"a_c", {5, 2, 1}},  // _ is a wildcard
      {" padded", {7}},
      {"xyz ", {}},       // blanks are kept
      {"\xC3\x89", {8}},  // an accented capital matches only itself
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> term;
    if (c.term) term = *c.term;
    const std::string label = c.term ? "'" + *c.term + "'" : "none";
    EXPECT_EQ(ids(term), c.ids) << label;
    EXPECT_EQ(zz::storage::count_history(db, term).value(), static_cast<std::int64_t>(c.ids.size())) << label;
    std::vector<std::int64_t> page_ids;
    auto page = zz::storage::query_history_page(db, 0, term);
    ASSERT_TRUE(page) << page.error();
    for (const auto& r : *page) page_ids.push_back(r.id);
    EXPECT_EQ(page_ids, c.ids) << label;
  }
}

TEST_F(HistoryDbTest, TextKeepsNulBytesAndDeleteOfAnUnknownIdIsNoFailure) {
  auto& db = open();
  const std::string with_nul("before\0after", 12);
  auto id = zz::storage::insert_history(db, with_nul, -3);
  ASSERT_TRUE(id);
  ASSERT_TRUE(zz::storage::insert_history(db, "second", 7));
  auto rows = zz::storage::query_history_all(db, std::nullopt).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (HistoryRecord{*id, with_nul, -3, rows[1].created_at}));

  EXPECT_TRUE(zz::storage::delete_history_rows(db, 12345));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 1}));
  EXPECT_TRUE(zz::storage::delete_history_rows(db, 1));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{2}));
}

TEST_F(HistoryDbTest, APoisonedLockFailsEveryOperation) {
  auto& db = open();
  ASSERT_TRUE(zz::storage::insert_history(db, "a", 1));
  HistoryDbTestPeer::poison(db);
  EXPECT_EQ(zz::storage::insert_history(db, "b", 1).error(), kPoisoned);
  EXPECT_EQ(zz::storage::query_history_page(db, 0, std::nullopt).error(), kPoisoned);
  EXPECT_EQ(zz::storage::count_history(db, "a").error(), kPoisoned);
  EXPECT_EQ(zz::storage::query_history_all(db, std::nullopt).error(), kPoisoned);
  EXPECT_EQ(zz::storage::delete_history_rows(db, 1).error(), kPoisoned);
  EXPECT_EQ(zz::storage::delete_history_rows(db, std::nullopt).error(), kPoisoned);
  EXPECT_EQ(RawDb(db_path()).scalar("SELECT COUNT(*) FROM history"), 1);
}

TEST_F(HistoryDbTest, StatementFailuresNameTheirStep) {
  auto& db = open();
  ASSERT_TRUE(zz::storage::insert_history(db, "one", 1));
  RawDb raw(db_path());

  // A refused delete: the prune fails after the insert, and the new row stays.
  raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'no deletes'); END;");
  raw.exec(
      "INSERT INTO history (text, duration_ms) SELECT 'filler', 0 FROM "
      "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) SELECT i FROM n)");
  auto id = zz::storage::insert_history(db, "new", 2);
  EXPECT_EQ(id.error(), "prune history failed: no deletes");
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM history WHERE text = 'new'"), 1);
  EXPECT_EQ(zz::storage::delete_history_rows(db, 1).error(), "delete record failed: no deletes");
  EXPECT_EQ(zz::storage::delete_history_rows(db, std::nullopt).error(), "clear history failed: no deletes");
  raw.exec("DROP TRIGGER no_delete;");

  raw.exec("CREATE TRIGGER no_insert BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'no inserts'); END;");
  EXPECT_EQ(zz::storage::insert_history(db, "refused", 3).error(), "insert history failed: no inserts");
  raw.exec("DROP TRIGGER no_insert;");

  // Binding fails when a text exceeds what the connection accepts.
  HistoryDbTestPeer::limit_text_length(db, 200);
  const std::string long_term(300, 'x');
  EXPECT_EQ(zz::storage::query_history_page(db, 0, long_term).error(),
            "query history failed: string or blob too big");
  EXPECT_EQ(zz::storage::query_history_all(db, long_term).error(),
            "query history failed: string or blob too big");
  EXPECT_EQ(zz::storage::count_history(db, long_term).error(),
            "count history failed: string or blob too big");
  EXPECT_EQ(zz::storage::insert_history(db, long_term, 1).error(),
            "insert history failed: string or blob too big");
  HistoryDbTestPeer::limit_text_length(db, 1000000);

  // The table gone from under the connection.
  raw.exec("DROP TABLE history;");
  EXPECT_EQ(zz::storage::count_history(db, std::nullopt).error(),
            "count history failed: no such table: history");
  EXPECT_EQ(zz::storage::query_history_page(db, 0, "x").error(),
            "prepare query failed: no such table: history");
  EXPECT_EQ(zz::storage::query_history_all(db, std::nullopt).error(),
            "prepare query failed: no such table: history");
}

// Rows the program never writes (a table of another shape, or raw SQL) are row errors, never a crash or a
// silent conversion; the rows read before one are dropped.
TEST_F(HistoryDbTest, ValuesOfAnotherStorageClassAreRowErrors) {
  struct Case {
    const char* values;  // (text, duration_ms, created_at)
    const char* error;
  };
  const Case cases[] = {
      {"(NULL, 1, 'x')", "read row failed: Invalid column type Null at index: 1, name: text"},
      {"(5, 1, 'x')", "read row failed: Invalid column type Integer at index: 1, name: text"},
      {"(X'6869', 1, 'x')", "read row failed: Invalid column type Blob at index: 1, name: text"},
      {"(CAST(X'FF' AS TEXT), 1, 'x')", "read row failed: invalid UTF-8 text at index: 1, name: text"},
      {"('a', NULL, 'x')", "read row failed: Invalid column type Null at index: 2, name: duration_ms"},
      {"('a', 1.5, 'x')", "read row failed: Invalid column type Real at index: 2, name: duration_ms"},
      {"('a', '12', 'x')", "read row failed: Invalid column type Text at index: 2, name: duration_ms"},
      {"('a', 1, NULL)", "read row failed: Invalid column type Null at index: 3, name: created_at"},
      {"('a', 1, 20240101)", "read row failed: Invalid column type Integer at index: 3, name: created_at"},
  };
  for (const auto& c : cases) {
    db_.reset();
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    {
      // A history table without type affinities or NOT NULL, which the schema batch leaves alone.
      RawDb raw(db_path());
      raw.exec("CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, text, duration_ms, created_at);");
      raw.exec("INSERT INTO history (text, duration_ms, created_at) VALUES ('good', 1, 'x');");
      raw.exec(std::string("INSERT INTO history (text, duration_ms, created_at) VALUES ") + c.values + ";");
    }
    auto& db = open();
    EXPECT_EQ(zz::storage::query_history_page(db, 0, std::nullopt).error(), c.error) << c.values;
    EXPECT_EQ(zz::storage::query_history_all(db, std::nullopt).error(), c.error) << c.values;
    EXPECT_EQ(zz::storage::count_history(db, std::nullopt).value(), 2) << c.values;
  }
}

TEST_F(HistoryDbTest, ConcurrentInsertsAndReadsAreSerialised) {
  auto& db = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(zz::storage::insert_history(db, "t" + std::to_string(t), i));
    });
  threads.emplace_back([&db] {
    for (int i = 0; i < 50; ++i) {
      auto page = zz::storage::query_history_page(db, 0, "t");
      ASSERT_TRUE(page) << page.error();
      ASSERT_LE(page->size(), 50u);
    }
  });
  for (auto& th : threads) th.join();
  auto all = ids();
  EXPECT_EQ(all.size(), 200u);
  EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), 200u);
}

class ExportTest : public testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_root(); }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ExportTest, SrtOfTheExamplesIsByteExact) {
  const fs::path path = root_ / "out.srt";
  ASSERT_TRUE(zz::storage::export_srt_file({{7, 3723004, 3725000, "Hi"}}, path.string()));
  EXPECT_EQ(read_file(path), "7\n01:02:03,004 --> 01:02:05,000\nHi\n\n");

  ASSERT_TRUE(zz::storage::export_srt_file(
      {{1, 999, 360000000, "line one\nline two"}, {2, 0, 1000, "\xC3\xA9"}}, path.string()));
  EXPECT_EQ(read_file(path),
            "1\n00:00:00,999 --> 100:00:00,000\nline one\nline two\n\n"
            "2\n00:00:00,000 --> 00:00:01,000\n\xC3\xA9\n\n");

  // No cues: the file is truncated to nothing.
  ASSERT_TRUE(zz::storage::export_srt_file({}, path.string()));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(ExportTest, TxtIsWrittenUnchangedAndReplacesTheFile) {
  const fs::path path = root_ / "out.txt";
  write_file(path, std::string(10000, 'o'));
  const std::string text("caf\xC3\xA9\r\nno newline added\0end", 27);
  ASSERT_TRUE(zz::storage::export_txt(text, path.string()));
  EXPECT_EQ(read_file(path), text);
  ASSERT_TRUE(zz::storage::export_txt("", path.string()));
  EXPECT_EQ(fs::file_size(path), 0u);

  const std::string big(3 * 1024 * 1024 + 17, 'b');  // larger than any stdio buffer
  ASSERT_TRUE(zz::storage::export_txt(big, path.string()));
  EXPECT_EQ(read_file(path), big);
}

TEST_F(ExportTest, FailuresCarryTheSystemsReason) {
  const std::string missing_dir = (root_ / "no" / "such" / "out.txt").string();
  EXPECT_EQ(zz::storage::export_txt("x", missing_dir).error(),
            "export txt failed: No such file or directory (os error 2)");
  EXPECT_EQ(zz::storage::export_srt_file({}, root_.string()).error(),
            "export srt failed: Is a directory (os error 21)");

  // A NUL byte would make the C library open the shorter name; the export refuses instead.
  const std::string nul_path = (root_ / "a.txt").string() + std::string("\0.evil", 6);
  EXPECT_EQ(zz::storage::export_txt("x", nul_path).error(),
            "export txt failed: file name contained an unexpected NUL byte");
  EXPECT_EQ(zz::storage::export_srt_file({{1, 0, 1, "x"}}, nul_path).error(),
            "export srt failed: file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));

  // A full device: a small text fails only when the buffer is flushed at close, a large one while writing.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(zz::storage::export_txt("small", "/dev/full").error(),
              "export txt failed: No space left on device (os error 28)");
    EXPECT_EQ(zz::storage::export_srt_file({{1, 0, 1, std::string(1 << 20, 'x')}}, "/dev/full").error(),
              "export srt failed: No space left on device (os error 28)");
  }
}

}  // namespace
