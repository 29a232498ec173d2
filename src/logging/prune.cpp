#include "logging/prune.hpp"

#include "logging/daily_file.hpp"

namespace zz::log {

void prune_old_logs(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  const auto cutoff = fs::file_time_type::clock::from_sys(now - kLogRetention);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& entry = *it;
    // Names that are not valid text still compare by their leading bytes.
    if (!entry.path().filename().native().starts_with(kLogFilePrefix)) continue;
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec) || entry_ec) continue;
    auto written = entry.last_write_time(entry_ec);
    if (entry_ec || written >= cutoff) continue;
    fs::remove(entry.path(), entry_ec);
  }
}

}  // namespace zz::log
