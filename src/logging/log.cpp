#include "logging/log.hpp"

#include <atomic>

#include "logging/dispatch.hpp"

namespace zz::log {

namespace detail {

namespace {
// The one process-wide slot. Owner: init_logging / LogCapture, which set and clear it.
std::atomic<std::shared_ptr<const Dispatch>> g_current;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

void submit(const Dispatch& d, Level level, std::string_view target, std::string_view message,
            std::span<const Field> fields) {
  auto body = format_body(target, message, fields);
  d.logger->log(d.clock(), spdlog::source_loc{}, to_spdlog(level),
                spdlog::string_view_t(body.data(), body.size()));
}
}  // namespace

std::shared_ptr<const Dispatch> current() { return g_current.load(); }

bool exchange(const std::shared_ptr<const Dispatch>& expected, std::shared_ptr<const Dispatch> next) {
  auto want = expected;
  int max = next ? next->filter.max_rank() : kOff;
  if (!g_current.compare_exchange_strong(want, std::move(next))) return false;
  g_max_rank.store(max, std::memory_order_relaxed);
  return true;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::trace:
      return Level::Trace;
    default:
      return Level::Info;
  }
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  auto line =
      format_line(msg.time, from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
  dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(); }

void vlog(Level level, std::string_view target, std::span<const Field> fields, fmt::string_view format,
          fmt::format_args args) {
  auto d = g_current.load();
  if (!d || !d->filter.enabled(level, target)) return;
  auto message = fmt::vformat(format, args);
  submit(*d, level, target, message, fields);
}

}  // namespace detail

bool enabled(Level level, std::string_view target) {
  if (!detail::may_pass(level)) return false;
  auto d = detail::current();
  return d && d->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  if (!detail::may_pass(level)) return;
  auto d = detail::current();
  if (!d || !d->filter.enabled(level, target)) return;
  detail::submit(*d, level, target, message, fields);
}

void flush() {
  if (auto d = detail::current()) d->logger->flush();
}

}  // namespace zz::log
