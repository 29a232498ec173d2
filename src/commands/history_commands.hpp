#pragma once
// The History page's six commands. The four that read or change the database take the HistoryDb the
// start-up registered, or null when opening it failed; the two exports need no database. All run on the
// main thread inside the dispatcher and log nothing; failures are the storage texts, unchanged.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.hpp"
#include "storage/srt.hpp"
#include "util/result.hpp"

namespace zz::commands {

// The answer of the four database commands when no database is open (the dash is U+2014).
inline constexpr std::string_view kHistoryUnavailable =
    "History database unavailable \xE2\x80\x94 check that the app data folder is writable";

// {"id", "text", "duration_ms", "created_at"} in this order.
[[nodiscard]] nlohmann::ordered_json history_record_json(const storage::HistoryRecord& record);

// An array of at most 50 records, newest first.
[[nodiscard]] Result<nlohmann::ordered_json> get_history(storage::HistoryDb* db, std::uint32_t page,
                                                         const std::optional<std::string>& search);
// The number of matching rows.
[[nodiscard]] Result<nlohmann::ordered_json> get_history_count(storage::HistoryDb* db,
                                                               const std::optional<std::string>& search);
// Every matching record, newest first.
[[nodiscard]] Result<nlohmann::ordered_json> get_history_all(storage::HistoryDb* db,
                                                             const std::optional<std::string>& search);
// One row, or every row without an id.
[[nodiscard]] Result<void> delete_history(storage::HistoryDb* db, std::optional<std::int64_t> id);

[[nodiscard]] Result<void> export_txt(std::string_view text, std::string_view path);
[[nodiscard]] Result<void> export_srt(const std::vector<storage::SrtEntry>& records, std::string_view path);

}  // namespace zz::commands
