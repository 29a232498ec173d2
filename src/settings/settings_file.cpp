#include "settings/settings_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "settings/settings_json.hpp"
#include "util/utf8.hpp"

#if defined(__unix__)
#include <unistd.h>  // fsync: std::fflush reaches the kernel only, not the disk
#endif

namespace zz::settings {

namespace {

namespace fs = std::filesystem;

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}
std::string os_error_text(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category()
             ? os_error_text(ec.value())
             : ec.message();
}

struct ReadOutcome {
  bool not_found = false;
  std::string text;
};

Result<ReadOutcome> read_whole_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    int err = errno;
    // "Not found" as the program means it: the file or a folder on its way is missing.
    if (err == ENOENT || err == ENOTDIR) return ReadOutcome{true, {}};
    return fail(os_error_text(err));
  }
  ReadOutcome out;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.text.append(buf, n);
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err) return fail(os_error_text(err));
  return out;
}

// Writes `text` to `tmp`, flushes it to the disk and renames it over `path`.
Result<void> replace_file(const fs::path& path, const fs::path& tmp, const std::string& text) {
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return fail(os_error_text(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = ok ? 0 : errno;
  if (ok && std::fflush(f) != 0) {
    ok = false;
    err = errno;
  }
#if defined(__unix__)
  if (ok && ::fsync(::fileno(f)) != 0) {
    ok = false;
    err = errno;
  }
#endif
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  std::error_code ec;
  if (ok) {
    fs::rename(tmp, path, ec);
    if (!ec) return {};
  }
  std::error_code ignored;
  fs::remove(tmp, ignored);
  return fail(ec ? os_error_text(ec) : os_error_text(err));
}

}  // namespace

Result<fs::path> settings_path(const platform::AppDirs& dirs) {
  auto dir = dirs.app_config_dir();
  if (!dir) return fail("config dir error: " + dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("config dir create error: " + os_error_text(ec));
  return *dir / kSettingsFileName;
}

Result<AppSettings> load_settings(const platform::AppDirs& dirs) {
  auto path = settings_path(dirs);
  if (!path) return fail(path.error());
  auto read = read_whole_file(*path);
  if (!read) return fail("settings read error: " + read.error());
  if (read->not_found) return AppSettings{};
  if (!util::is_valid_utf8(read->text))
    return fail("settings read error: stream did not contain valid UTF-8");
  auto parsed = parse_settings_text(read->text);
  if (!parsed) return fail("settings parse error: " + parsed.error());
  return *parsed;
}

Result<void> write_settings_file(const platform::AppDirs& dirs, const AppSettings& s) {
  auto path = settings_path(dirs);
  if (!path) return fail(path.error());
  // Writing our own record cannot fail to encode, so "settings serialize error" never arises here.
  auto text = to_pretty_text(s);
  auto tmp = path->parent_path() / (std::string(kSettingsFileName) + ".tmp");
  if (auto r = replace_file(*path, tmp, text); !r) return fail("settings save error: " + r.error());
  return {};
}

}  // namespace zz::settings
