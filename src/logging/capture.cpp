#include "logging/capture.hpp"

#include <spdlog/sinks/sink.h>

#include "logging/dispatch.hpp"

namespace zz::log {

namespace {
class CaptureSink final : public spdlog::sinks::sink {
 public:
  explicit CaptureSink(std::shared_ptr<LogCapture::Store> store) : store_(std::move(store)) {}
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    detail::LineFormatter{}.format(msg, buf);
    std::lock_guard lock(store_->mutex);
    store_->lines.emplace_back(buf.data(), buf.size());
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<LogCapture::Store> store_;
};

// "2025-03-14T09:26:53.589793Z  INFO " is 34 bytes: time (27), blank, level (5), blank.
constexpr std::size_t kPrefix = 34;

Level level_of(std::string_view padded) {
  for (auto l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
    if (padded_name(l) == padded) return l;
  return Level::Info;
}
}  // namespace

LogCapture::LogCapture(std::string_view filter) : store_(std::make_shared<Store>()) {
  auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<CaptureSink>(store_));
  logger->set_level(spdlog::level::trace);
  mine_ = std::make_shared<const detail::Dispatch>(
      detail::Dispatch{LevelFilter::parse(filter).value_or(LevelFilter{}),
                       [] { return std::chrono::system_clock::now(); }, std::move(logger)});
  // Take over from whatever is installed and give it back at the end.
  for (;;) {
    previous_ = detail::current();
    if (detail::exchange(previous_, mine_)) break;
  }
}

LogCapture::~LogCapture() { detail::exchange(mine_, previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

std::vector<LogCapture::Record> LogCapture::records() const {
  std::vector<Record> out;
  for (const auto& line : lines()) {
    if (line.size() <= kPrefix) continue;
    out.push_back(
        {level_of(std::string_view(line).substr(28, 5)), line.substr(kPrefix, line.size() - kPrefix - 1)});
  }
  return out;
}

bool LogCapture::contains(Level level, std::string_view text) const { return count(level, text) > 0; }

std::size_t LogCapture::count(Level level, std::string_view text) const {
  std::size_t n = 0;
  for (const auto& r : records())
    if (r.level == level && r.text == text) ++n;
  return n;
}

}  // namespace zz::log
