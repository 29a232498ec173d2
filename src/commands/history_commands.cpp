#include "commands/history_commands.hpp"

#include "storage/export.hpp"

namespace zz::commands {

static_assert(kHistoryUnavailable.size() == 75);

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  return std::string_view(*search);
}

Result<nlohmann::ordered_json> records_json(const Result<std::vector<storage::HistoryRecord>>& rows) {
  if (!rows) return fail(rows.error());
  auto list = nlohmann::ordered_json::array();
  for (const auto& r : *rows) list.push_back(history_record_json(r));
  return list;
}

}  // namespace

nlohmann::ordered_json history_record_json(const storage::HistoryRecord& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = record.id;
  j["text"] = record.text;
  j["duration_ms"] = record.duration_ms;
  j["created_at"] = record.created_at;
  return j;
}

Result<nlohmann::ordered_json> get_history(storage::HistoryDb* db, std::uint32_t page,
                                           const std::optional<std::string>& search) {
  if (db == nullptr) return fail(std::string(kHistoryUnavailable));
  return records_json(storage::query_history_page(*db, page, view(search)));
}

Result<nlohmann::ordered_json> get_history_count(storage::HistoryDb* db,
                                                 const std::optional<std::string>& search) {
  if (db == nullptr) return fail(std::string(kHistoryUnavailable));
  auto count = storage::count_history(*db, view(search));
  if (!count) return fail(count.error());
  return nlohmann::ordered_json(*count);
}

Result<nlohmann::ordered_json> get_history_all(storage::HistoryDb* db,
                                               const std::optional<std::string>& search) {
  if (db == nullptr) return fail(std::string(kHistoryUnavailable));
  return records_json(storage::query_history_all(*db, view(search)));
}

Result<void> delete_history(storage::HistoryDb* db, std::optional<std::int64_t> id) {
  if (db == nullptr) return fail(std::string(kHistoryUnavailable));
  return storage::delete_history_rows(*db, id);
}

Result<void> export_txt(std::string_view text, std::string_view path) {
  return storage::export_txt(text, path);
}

Result<void> export_srt(const std::vector<storage::SrtEntry>& records, std::string_view path) {
  return storage::export_srt_file(records, path);
}

}  // namespace zz::commands
