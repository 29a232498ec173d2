#pragma once
// Reaches a history database's failure paths: its lock poisoned as a holder unwinding by an exception does,
// and the text length SQLite accepts capped so a write fails.
#include <sqlite3.h>

#include "storage/db.hpp"
#include "support/poison.hpp"

namespace zz::storage {

struct HistoryDbTestPeer {
  static void poison(HistoryDb& db) { zz::testing::poison(db.conn_); }
  static void limit_text_length(HistoryDb& db, int bytes) {
    auto held = db.conn_.lock_ignoring_poison();
    sqlite3_limit(held->handle, SQLITE_LIMIT_LENGTH, bytes);
  }
};

}  // namespace zz::storage
