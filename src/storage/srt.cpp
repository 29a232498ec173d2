#include "storage/srt.hpp"

#include <fmt/format.h>

#include "util/json_record.hpp"

namespace zz::storage {

namespace {

// Faults are worded as the command argument reader words its own, since these texts end up inside the
// argument failure of export_srt. Elements of the array form are read before its length is judged.
const util::RecordReader<SrtEntry>& entry_reader() {
  static const auto reader =
      util::RecordReader<SrtEntry>("SrtEntry", {.array_length = util::ArrayLength::CheckedLast})
          .required("index", &SrtEntry::index, util::read_u32)
          .required("start_ms", &SrtEntry::start_ms, util::read_u64)
          .required("end_ms", &SrtEntry::end_ms, util::read_u64)
          .required("text", &SrtEntry::text, util::read_text);
  return reader;
}

}  // namespace

Result<SrtEntry> read_srt_entry(const util::JsonValue& value) { return entry_reader()(value); }

Result<std::vector<SrtEntry>> read_srt_entries(const util::JsonValue& value) {
  return util::read_list(value, read_srt_entry);
}

std::string format_srt_time(std::uint64_t ms) {
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, (ms % 3600000) / 60000, (ms % 60000) / 1000,
                     ms % 1000);
}

std::string format_srt(const std::vector<SrtEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n", e.index, format_srt_time(e.start_ms),
                   format_srt_time(e.end_ms));
    out += e.text;
    out += "\n\n";
  }
  return out;
}

}  // namespace zz::storage
