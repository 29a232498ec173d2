#pragma once
// The day's log file, "zeru-zavuz.log.YYYY-MM-DD" by the UTC date of each record. Owner: the writer thread
// (only it calls write and flush after open).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "logging/line_format.hpp"
#include "util/result.hpp"

namespace zz::log {

inline constexpr std::string_view kLogFilePrefix = "zeru-zavuz.log";

// "zeru-zavuz.log.2025-03-14" for any instant of that UTC day.
[[nodiscard]] std::string log_file_name(TimePoint t);

class DailyFile {
 public:
  // Opens (appending) the file of `now`'s day; an error when it cannot be created.
  [[nodiscard]] static Result<std::unique_ptr<DailyFile>> open(std::filesystem::path folder, TimePoint now);
  ~DailyFile();
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;

  // Appends a line to the file of `t`'s day, switching files when the day changed. A failure loses the line.
  void write(TimePoint t, std::string_view line);
  void flush();

 private:
  explicit DailyFile(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool switch_to(const std::string& date);

  std::filesystem::path folder_;
  std::string date_;
  std::FILE* file_ = nullptr;
};

}  // namespace zz::log
