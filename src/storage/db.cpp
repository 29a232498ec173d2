#include "storage/db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "util/private_files.hpp"
#include "util/utf8.hpp"

namespace zz::storage {

namespace {

constexpr char kSchemaText[] =
    "CREATE TABLE IF NOT EXISTS history (\n"
    "                id          INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                text        TEXT NOT NULL,\n"
    "                duration_ms INTEGER NOT NULL,\n"
    "                created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S','now'))\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_history_created_at ON history(created_at DESC);";
static_assert(sizeof(kSchemaText) - 1 == 382);

constexpr const char* kCountFiltered = "SELECT COUNT(*) FROM history WHERE text LIKE ?1";
constexpr const char* kCountAll = "SELECT COUNT(*) FROM history";
constexpr const char* kPageFiltered =
    "SELECT id, text, duration_ms, created_at FROM history WHERE text LIKE ?1 ORDER BY id DESC LIMIT ?2 "
    "OFFSET ?3";
constexpr const char* kPageAll =
    "SELECT id, text, duration_ms, created_at FROM history ORDER BY id DESC LIMIT ?2 OFFSET ?3";
constexpr const char* kAllFiltered =
    "SELECT id, text, duration_ms, created_at FROM history WHERE text LIKE ?1 ORDER BY id DESC";
constexpr const char* kAllAll = "SELECT id, text, duration_ms, created_at FROM history ORDER BY id DESC";
constexpr const char* kDeleteOne = "DELETE FROM history WHERE id = ?1";
constexpr const char* kDeleteAll = "DELETE FROM history";
constexpr const char* kInsert = "INSERT INTO history (text, duration_ms) VALUES (?1, ?2)";
constexpr const char* kPrune =
    "DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY id DESC LIMIT ?1)";

constexpr std::string_view kLogTarget = log::target::kStorageDb;

void log_database_initialized(const std::filesystem::path& path) {
  log::info(kLogTarget, "database initialized: {}", path.string());
}

// SQLite's text for the last failure on this connection, or the generic text of `rc` when the connection
// recorded another one (some calls return a code without setting the message).
std::string sqlite_error(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  return stmt;
}

// Text goes in with its length, so a NUL byte inside a transcript is stored, not cut off.
Result<void> bind_text(sqlite3* db, sqlite3_stmt* stmt, int slot, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  return {};
}

Result<void> bind_int(sqlite3* db, sqlite3_stmt* stmt, int slot, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt, slot, value);
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  return {};
}

// Runs a statement that returns no rows.
Result<void> step_done(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return {};
  if (rc == SQLITE_ROW) return fail("statement returned rows");
  return fail(sqlite_error(db, rc));
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string column_type_error(sqlite3_stmt* stmt, int col) {
  const char* name = sqlite3_column_name(stmt, col);
  return fmt::format("Invalid column type {} at index: {}, name: {}",
                     storage_class_name(sqlite3_column_type(stmt, col)), col, name ? name : "?");
}

// Values are taken only in their own storage class: a NULL, a real or a text where an integer belongs (and
// the reverse) is a row error, never a silent conversion.
Result<std::int64_t> column_i64(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return fail(column_type_error(stmt, col));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
}

// Read with its length (NUL bytes survive); must be UTF-8, as every text the program hands on is.
Result<std::string> column_text(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return fail(column_type_error(stmt, col));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  int size = sqlite3_column_bytes(stmt, col);
  std::string text = bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
  if (!util::is_valid_utf8(text)) {
    const char* name = sqlite3_column_name(stmt, col);
    return fail(fmt::format("invalid UTF-8 text at index: {}, name: {}", col, name ? name : "?"));
  }
  return text;
}

// The next row as a record, nothing at the end of the rows, or the failure of the step or the reading.
Result<std::optional<HistoryRecord>> history_record_from_row(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::optional<HistoryRecord>();
  if (rc != SQLITE_ROW) return fail(sqlite_error(db, rc));
  HistoryRecord r;
  auto id = column_i64(stmt, 0);
  if (!id) return fail(id.error());
  auto text = column_text(stmt, 1);
  if (!text) return fail(text.error());
  auto duration = column_i64(stmt, 2);
  if (!duration) return fail(duration.error());
  auto created = column_text(stmt, 3);
  if (!created) return fail(created.error());
  r.id = *id;
  r.text = std::move(*text);
  r.duration_ms = *duration;
  r.created_at = std::move(*created);
  return std::optional<HistoryRecord>(std::move(r));
}

std::optional<std::string> like_pattern(std::optional<std::string_view> search) {
  if (!search || search->empty()) return std::nullopt;
  std::string pattern;
  pattern.reserve(search->size() + 2);
  pattern += '%';
  pattern += *search;
  pattern += '%';
  return pattern;
}

Result<std::vector<HistoryRecord>> read_all_rows(sqlite3* db, sqlite3_stmt* stmt) {
  std::vector<HistoryRecord> rows;
  while (true) {
    auto next = history_record_from_row(db, stmt);
    if (!next) return fail("read row failed: " + next.error());
    std::optional<HistoryRecord>& row = *next;
    if (!row) break;
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::string lock_error(const std::string& e) { return "DB lock error: " + e; }

}  // namespace

// Reaches the connection of a HistoryDb for the operations of this file.
struct DbAccess {
  static auto lock(HistoryDb& db) { return db.conn_.lock(); }
  static std::shared_ptr<HistoryDb> make(sqlite3* handle, std::filesystem::path path) {
    return std::shared_ptr<HistoryDb>(new HistoryDb(handle, std::move(path)));
  }
  static sqlite3* unguarded(HistoryDb& db) { return db.conn_.lock_ignoring_poison()->handle; }
};

HistoryDb::~HistoryDb() { sqlite3_close_v2(conn_.lock_ignoring_poison()->handle); }

Result<std::shared_ptr<HistoryDb>> open_history_db(const platform::AppDirs& dirs) {
  auto dir = dirs.app_config_dir();
  if (!dir) return fail("get app data dir failed: " + dir.error());

  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("create app data dir failed: " + ec.message());
  // Every dictation is kept here: the folder and the files are the owner's alone.
  std::filesystem::permissions(*dir, util::kPrivateDirPerms, std::filesystem::perm_options::replace, ec);

  std::filesystem::path path = *dir / kDbFileName;
  if (path.is_relative()) {
    // A relative name beginning with "file:" would be read as a URI; an absolute one never is.
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail("open database failed: " + ec.message());
    path = std::move(absolute);
  }
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) return fail("open database failed: path holds a NUL byte");

  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string e = sqlite_error(handle, rc);
    sqlite3_close_v2(handle);
    return fail("open database failed: " + e);
  }
  sqlite3_busy_timeout(handle, 5000);
  // Before the log files exist: SQLite gives the -wal and -shm files the database file's mode.
  for (const char* suffix : {"", "-wal", "-shm"}) (void)util::make_private_file(path.native() + suffix);
  // Write-ahead logging with a full sync keeps every committed dictation across a power loss while needing
  // one disk sync per commit instead of the rollback journal's several. Where the file system cannot share
  // memory for the log (some network folders) SQLite keeps the rollback journal, which is just slower.
  sqlite3_exec(handle, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);

  rc = sqlite3_exec(handle, kSchemaText, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string e = sqlite_error(handle, rc);
    sqlite3_close_v2(handle);
    return fail("init database tables failed: " + e);
  }

  log_database_initialized(path);
  return DbAccess::make(handle, std::move(path));
}

Result<std::int64_t> insert_history(HistoryDb& hdb, std::string_view text, std::int64_t duration_ms) {
  auto lock = DbAccess::lock(hdb);
  if (!lock) return fail(lock_error(lock.error()));
  sqlite3* db = (*lock)->handle;

  {
    auto stmt = prepare(db, kInsert);
    if (!stmt) return fail("insert history failed: " + stmt.error());
    Result<void> done = bind_text(db, stmt->get(), 1, text);
    if (done) done = bind_int(db, stmt->get(), 2, duration_ms);
    if (done) done = step_done(db, stmt->get());
    if (!done) return fail("insert history failed: " + done.error());
  }
  std::int64_t id = sqlite3_last_insert_rowid(db);

  auto stmt = prepare(db, kPrune);
  if (!stmt) return fail("prune history failed: " + stmt.error());
  Result<void> pruned = bind_int(db, stmt->get(), 1, kKeptRows);
  if (pruned) pruned = step_done(db, stmt->get());
  if (!pruned) return fail("prune history failed: " + pruned.error());
  return id;
}

Result<std::int64_t> count_history(HistoryDb& hdb, std::optional<std::string_view> search) {
  auto lock = DbAccess::lock(hdb);
  if (!lock) return fail(lock_error(lock.error()));
  sqlite3* db = (*lock)->handle;
  auto pattern = like_pattern(search);

  auto count = [&]() -> Result<std::int64_t> {
    auto stmt = prepare(db, pattern ? kCountFiltered : kCountAll);
    if (!stmt) return fail(stmt.error());
    if (pattern) {
      auto bound = bind_text(db, stmt->get(), 1, *pattern);
      if (!bound) return fail(bound.error());
    }
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return fail("query returned no rows");
    if (rc != SQLITE_ROW) return fail(sqlite_error(db, rc));
    return column_i64(stmt->get(), 0);
  }();
  if (!count) return fail("count history failed: " + count.error());
  return *count;
}

Result<std::vector<HistoryRecord>> query_history_page(HistoryDb& hdb, std::uint32_t page,
                                                      std::optional<std::string_view> search) {
  auto lock = DbAccess::lock(hdb);
  if (!lock) return fail(lock_error(lock.error()));
  sqlite3* db = (*lock)->handle;
  auto pattern = like_pattern(search);

  constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t offset = std::min<std::uint64_t>(std::uint64_t{page} * kPageSize, kMaxOffset);

  auto stmt = prepare(db, pattern ? kPageFiltered : kPageAll);
  if (!stmt) return fail("prepare query failed: " + stmt.error());
  // The statement without a filter still numbers its slots up to ?3; ?1 gets the empty text.
  Result<void> bound =
      bind_text(db, stmt->get(), 1, pattern ? std::string_view(*pattern) : std::string_view(""));
  if (bound) bound = bind_int(db, stmt->get(), 2, kPageSize);
  if (bound) bound = bind_int(db, stmt->get(), 3, static_cast<std::int64_t>(offset));
  if (!bound) return fail("query history failed: " + bound.error());
  return read_all_rows(db, stmt->get());
}

Result<std::vector<HistoryRecord>> query_history_all(HistoryDb& hdb, std::optional<std::string_view> search) {
  auto lock = DbAccess::lock(hdb);
  if (!lock) return fail(lock_error(lock.error()));
  sqlite3* db = (*lock)->handle;
  auto pattern = like_pattern(search);

  auto stmt = prepare(db, pattern ? kAllFiltered : kAllAll);
  if (!stmt) return fail("prepare query failed: " + stmt.error());
  if (pattern) {
    auto bound = bind_text(db, stmt->get(), 1, *pattern);
    if (!bound) return fail("query history failed: " + bound.error());
  }
  return read_all_rows(db, stmt->get());
}

Result<void> delete_history_rows(HistoryDb& hdb, std::optional<std::int64_t> id) {
  auto lock = DbAccess::lock(hdb);
  if (!lock) return fail(lock_error(lock.error()));
  sqlite3* db = (*lock)->handle;

  const char* prefix = id ? "delete record failed: " : "clear history failed: ";
  auto stmt = prepare(db, id ? kDeleteOne : kDeleteAll);
  if (!stmt) return fail(prefix + stmt.error());
  Result<void> done = id ? bind_int(db, stmt->get(), 1, *id) : Result<void>();
  if (done) done = step_done(db, stmt->get());
  if (!done) return fail(prefix + done.error());
  return {};
}

}  // namespace zz::storage
