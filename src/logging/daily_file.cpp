#include "logging/daily_file.hpp"

#include <cerrno>
#include <cstring>

#include "util/private_files.hpp"

namespace zz::log {

std::string log_file_name(TimePoint t) { return std::string(kLogFilePrefix) + "." + utc_date(t); }

Result<std::unique_ptr<DailyFile>> DailyFile::open(std::filesystem::path folder, TimePoint now) {
  std::unique_ptr<DailyFile> f(new DailyFile(std::move(folder)));
  if (!f->switch_to(utc_date(now))) return fail(std::strerror(errno));
  return f;
}

DailyFile::~DailyFile() {
  if (file_) std::fclose(file_);
}

bool DailyFile::switch_to(const std::string& date) {
  if (file_) std::fclose(file_);
  date_ = date;
  auto path = folder_ / (std::string(kLogFilePrefix) + "." + date);
  file_ = std::fopen(path.c_str(), "ab");
  // Unbuffered: each line goes to the file in one append of its own. A second start of the program logs
  // into the same file before it hands over; with a buffer, a flush could cut a line in two and the other
  // process's lines would land in between.
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
  if (file_) (void)util::make_private_file(path);  // the log quotes dictation errors and device names
  return file_ != nullptr;
}

void DailyFile::write(TimePoint t, std::string_view line) {
  auto date = utc_date(t);
  // A file that could not be opened is tried again with the next line.
  if (date != date_ || !file_) switch_to(date);
  if (file_) std::fwrite(line.data(), 1, line.size(), file_);
}

void DailyFile::flush() {
  if (file_) std::fflush(file_);
}

}  // namespace zz::log
