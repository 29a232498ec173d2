#pragma once
// The process-wide destination of records: a filter, a clock and a spdlog logger whose sink is either the
// non-blocking writer (the real log) or a capture (tests). Internal to the logging module.
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <functional>
#include <memory>

#include "logging/filter.hpp"
#include "logging/line_format.hpp"

namespace zz::log::detail {

struct Dispatch {
  LevelFilter filter;
  std::function<TimePoint()> clock;
  std::shared_ptr<spdlog::logger> logger;
};

// The current dispatch (none before the log is installed).
[[nodiscard]] std::shared_ptr<const Dispatch> current();
// Makes `next` current when the current one is `expected`; false otherwise.
bool exchange(const std::shared_ptr<const Dispatch>& expected, std::shared_ptr<const Dispatch> next);

// Our line format as a spdlog formatter: the record's payload is the body made by the logging thread.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override;
};

[[nodiscard]] Level from_spdlog(spdlog::level::level_enum level);

}  // namespace zz::log::detail
