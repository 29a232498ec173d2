#pragma once
// The TXT and SRT exports: whole files written at a path the user picked. They need no database.
#include <string_view>
#include <vector>

#include "storage/srt.hpp"
#include "util/result.hpp"

namespace zz::storage {

// Creates or truncates `path` and writes every byte of `bytes`; a failed write or close is a failure. A path
// holding a NUL byte is refused (the C library would silently open a shorter name). The error is the system's
// description of the fault.
[[nodiscard]] Result<void> write_whole_file(std::string_view path, std::string_view bytes);

// The text unchanged, no line break added. Failure: "export txt failed: <cause>".
[[nodiscard]] Result<void> export_txt(std::string_view text, std::string_view path);
// format_srt of the entries, in one write. Failure: "export srt failed: <cause>".
[[nodiscard]] Result<void> export_srt_file(const std::vector<SrtEntry>& entries, std::string_view path);

}  // namespace zz::storage
