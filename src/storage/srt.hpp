#pragma once
// Subtitle cues as the front end sends them for an SRT export, and the SRT text built from them.
#include <cstdint>
#include <string>
#include <vector>

#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::storage {

struct SrtEntry {
  std::uint32_t index = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const SrtEntry&) const = default;
};

// Reads one cue: an object with "index", "start_ms", "end_ms" and "text" (other keys ignored, each of the
// four required and allowed once), or an array of exactly those four values in that order. Integers must be
// exact and in range (no fraction, no exponent, no sign where unsigned). The error describes the fault.
[[nodiscard]] Result<SrtEntry> read_srt_entry(const util::JsonValue& value);
// Reads a JSON array of cues; the first faulty cue fails the whole list.
[[nodiscard]] Result<std::vector<SrtEntry>> read_srt_entries(const util::JsonValue& value);

// "HH:MM:SS,mmm" with at least two hour digits; hours are not capped.
[[nodiscard]] std::string format_srt_time(std::uint64_t ms);
// The cues in the order given, each as index, times, text and an empty line; LF line ends, no BOM.
[[nodiscard]] std::string format_srt(const std::vector<SrtEntry>& entries);

}  // namespace zz::storage
