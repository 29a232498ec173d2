#pragma once
// Start-up pruning of old log files.
#include <chrono>
#include <filesystem>

namespace zz::log {

inline constexpr std::chrono::seconds kLogRetention{604800};  // 7 days

// Deletes the files in `folder` whose names begin with "zeru-zavuz.log" and whose last write lies strictly
// more than 7 days before `now`. Other names, folders and every failure (listing, reading, deleting) are left
// alone without a word: the log does not exist yet when this runs.
void prune_old_logs(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace zz::log
