#pragma once
// The history database: every non-empty transcript with its recording length and the time it was stored, in
// the SQLite file "history.db" beside settings.json.
//
// Ownership: open_history_db builds the one HistoryDb of the process at set-up; the application keeps it as a
// managed record (a shared_ptr that stays null when opening failed) until the process ends.
// Lock: one mutex (with a poisoned mark) guards the connection; every operation holds it from start to end,
// rows read included, and takes nothing else meanwhile. SQLite runs in multi-thread mode and relies on it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_dirs.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

struct sqlite3;

namespace zz::storage {

inline constexpr const char* kDbFileName = "history.db";
inline constexpr std::uint32_t kPageSize = 50;
inline constexpr std::int64_t kKeptRows = 500;

// One stored result, in the field order the front end sees.
struct HistoryRecord {
  std::int64_t id = 0;
  std::string text;
  std::int64_t duration_ms = 0;
  std::string created_at;  // UTC, "%Y-%m-%dT%H:%M:%S" as the database wrote it
  bool operator==(const HistoryRecord&) const = default;
};

class HistoryDb {
 public:
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;
  ~HistoryDb();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  struct Connection {
    sqlite3* handle = nullptr;
  };
  HistoryDb(sqlite3* handle, std::filesystem::path path)
      : path_(std::move(path)), conn_(Connection{handle}) {}

  friend struct DbAccess;
  friend struct HistoryDbTestPeer;  // tests reach the failure paths through it (tests/support)

  std::filesystem::path path_;
  util::Guarded<Connection> conn_;
};

// Opens (creating when missing) history.db in the application's config folder and makes sure the table and
// its index exist. Logs "database initialized: <path>".
[[nodiscard]] Result<std::shared_ptr<HistoryDb>> open_history_db(const platform::AppDirs& dirs);

// Stores one row and keeps only the newest kKeptRows; returns the new row's id. When pruning fails the new
// row stays and the failure is returned.
[[nodiscard]] Result<std::int64_t> insert_history(HistoryDb& db, std::string_view text,
                                                  std::int64_t duration_ms);

// Newest first, kPageSize a page. An absent or empty search selects every row; otherwise SQL LIKE with the
// term between "%" signs ("%" and "_" in the term are wildcards, ASCII letters match without regard to case).
[[nodiscard]] Result<std::vector<HistoryRecord>> query_history_page(HistoryDb& db, std::uint32_t page,
                                                                    std::optional<std::string_view> search);
[[nodiscard]] Result<std::int64_t> count_history(HistoryDb& db, std::optional<std::string_view> search);
[[nodiscard]] Result<std::vector<HistoryRecord>> query_history_all(HistoryDb& db,
                                                                   std::optional<std::string_view> search);

// With an id, deletes that row (an unknown id is no failure); without, deletes every row.
[[nodiscard]] Result<void> delete_history_rows(HistoryDb& db, std::optional<std::int64_t> id);

}  // namespace zz::storage
