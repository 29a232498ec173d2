#pragma once
// The log set-up that `run` performs first: the folder, the pruning, the daily writer behind its
// non-blocking queue, the filter from ZERU_ZAVUZ_LOG, the process-wide installation and the banner.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "logging/line_format.hpp"
#include "logging/writer.hpp"
#include "util/result.hpp"

namespace zz::log {

inline constexpr const char* kLogFilterVariable = "ZERU_ZAVUZ_LOG";
inline constexpr const char* kBanner = "========== Zeru Zavuz startup ==========";
inline constexpr const char* kAppenderFailed = "initializing rolling file appender failed";
inline constexpr const char* kInstallFailed = "Unable to install global subscriber";

// <local data base>/ai.razived.zeru-zavuz/logs
[[nodiscard]] std::filesystem::path log_folder(const std::filesystem::path& local_data_base);

struct LogOptions {
  std::filesystem::path folder;
  std::optional<std::string> filter;  // the variable's value; none: "info"
  std::function<TimePoint()> clock;   // empty: the system clock (tests move midnight here)
  std::size_t queue_capacity = kQueueCapacity;
};

namespace detail {
struct Dispatch;
}

// Keeps the writer thread alive; `run` holds it for the life of the process. Destroying it (tests) writes
// what is queued and uninstalls the log.
class LogGuard {
 public:
  LogGuard(std::shared_ptr<NonBlockingWriter> writer, std::shared_ptr<const detail::Dispatch> dispatch);
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) = delete;
  ~LogGuard();
  [[nodiscard]] NonBlockingWriter& writer() { return *writer_; }

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
  std::shared_ptr<const detail::Dispatch> dispatch_;
};

// Steps 1 to 7 of the set-up. Errors: kAppenderFailed (the day's file cannot be created) and kInstallFailed
// (a log is installed already), each followed by ": " and the cause; `run` ends the program with them.
[[nodiscard]] Result<LogGuard> init_logging(LogOptions options);
// The same for the program: folder from the local data base, filter from the environment.
[[nodiscard]] Result<LogGuard> init_logging(const std::filesystem::path& local_data_base);

}  // namespace zz::log
