#include "logging/setup.hpp"

#include <spdlog/sinks/sink.h>

#include <cstdlib>

#include "logging/dispatch.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"
#include "logging/prune.hpp"
#include "logging/targets.hpp"
#include "util/private_files.hpp"

namespace zz::log {

namespace {

// Formats on the logging thread and hands the finished line to the writer's queue.
class WriterSink final : public spdlog::sinks::sink {
 public:
  explicit WriterSink(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    detail::LineFormatter{}.format(msg, buf);
    writer_->push(msg.time, std::string(buf.data(), buf.size()));
  }
  void flush() override { writer_->flush(); }
  // The line format is fixed.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

}  // namespace

std::filesystem::path log_folder(const std::filesystem::path& local_data_base) {
  return local_data_base / "ai.razived.zeru-zavuz" / "logs";
}

LogGuard::LogGuard(std::shared_ptr<NonBlockingWriter> writer,
                   std::shared_ptr<const detail::Dispatch> dispatch)
    : writer_(std::move(writer)), dispatch_(std::move(dispatch)) {}

LogGuard::~LogGuard() {
  if (!dispatch_) return;  // moved from
  detail::exchange(dispatch_, nullptr);
  writer_->flush();
}

Result<LogGuard> init_logging(LogOptions options) {
  if (!options.clock) options.clock = [] { return std::chrono::system_clock::now(); };
  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);  // a failure shows when the file is opened
  // The log folder and the program's local folder above it (the web view's storage too) are the owner's.
  for (const auto& dir : {options.folder.parent_path(), options.folder})
    if (!dir.empty())
      std::filesystem::permissions(dir, util::kPrivateDirPerms, std::filesystem::perm_options::replace, ec);
  prune_old_logs(options.folder, options.clock());

  auto file = DailyFile::open(options.folder, options.clock());
  if (!file) return fail(std::string(kAppenderFailed) + ": " + file.error());
  auto writer = std::make_shared<NonBlockingWriter>(std::move(*file), options.queue_capacity);

  auto filter = options.filter ? LevelFilter::from_env_value(options.filter->c_str()) : LevelFilter{};
  auto logger = std::make_shared<spdlog::logger>("zeru-zavuz", std::make_shared<WriterSink>(writer));
  logger->set_level(spdlog::level::trace);  // our filter decides before spdlog sees a record
  auto dispatch = std::make_shared<const detail::Dispatch>(
      detail::Dispatch{std::move(filter), std::move(options.clock), std::move(logger)});
  if (!detail::exchange(nullptr, dispatch))
    return fail(std::string(kInstallFailed) + ": a global log is already installed");

  info(target::kApp, "{}", kBanner);
  return LogGuard(std::move(writer), std::move(dispatch));
}

Result<LogGuard> init_logging(const std::filesystem::path& local_data_base) {
  LogOptions options;
  options.folder = log_folder(local_data_base);
  if (const char* value = std::getenv(kLogFilterVariable)) options.filter = value;
  return init_logging(std::move(options));
}

}  // namespace zz::log
