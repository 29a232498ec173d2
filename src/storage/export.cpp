#include "storage/export.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace zz::storage {

namespace {

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

}  // namespace

Result<void> write_whole_file(std::string_view path, std::string_view bytes) {
  if (path.find('\0') != std::string_view::npos) return fail("file name contained an unexpected NUL byte");
  const std::string name(path);

  errno = 0;
  std::FILE* raw = std::fopen(name.c_str(), "wb");
  if (raw == nullptr) return fail(os_error(errno != 0 ? errno : EIO));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    errno = 0;
    std::size_t n = std::fwrite(p, 1, left, file.get());
    p += n;
    left -= n;
    if (left == 0) break;
    if (errno == EINTR) {  // interrupted: carry on with the rest
      std::clearerr(file.get());
      continue;
    }
    return fail(os_error(errno != 0 ? errno : EIO));
  }
  // Buffered bytes reach the file only here, so a failed close is a failed export.
  errno = 0;
  if (std::fclose(file.release()) != 0) return fail(os_error(errno != 0 ? errno : EIO));
  return {};
}

Result<void> export_txt(std::string_view text, std::string_view path) {
  auto r = write_whole_file(path, text);
  if (!r) return fail("export txt failed: " + r.error());
  return {};
}

Result<void> export_srt_file(const std::vector<SrtEntry>& entries, std::string_view path) {
  auto r = write_whole_file(path, format_srt(entries));
  if (!r) return fail("export srt failed: " + r.error());
  return {};
}

}  // namespace zz::storage
