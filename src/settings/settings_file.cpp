#include "settings/settings_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "settings/settings_json.hpp"
#include "util/private_files.hpp"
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

// The file a (chain of) symbolic link(s) leads to, so that a linked settings.json (as dotfile managers keep
// it) is written where it lives and the link stays. A link that cannot be read is written over as it is.
fs::path follow_links(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

// Writes `text` to `tmp`, flushes it to the disk and renames it over `path`. The file keeps the mode it had;
// a new one is readable by its owner only.
Result<void> replace_file(const fs::path& path, const fs::path& tmp, const std::string& text) {
  std::error_code mode_ec;
  auto old = fs::status(path, mode_ec);
  const fs::perms mode =
      !mode_ec && fs::exists(old) ? (old.permissions() & fs::perms::all) : util::kPrivateFilePerms;
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return fail(os_error_text(errno));
  fs::permissions(tmp, mode, fs::perm_options::replace, mode_ec);  // before any byte is written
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
  // Settings and history live here: the owner's alone (a failure is warned about at start-up).
  fs::permissions(*dir, util::kPrivateDirPerms, fs::perm_options::replace, ec);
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
  const fs::path target = follow_links(*path);
  auto tmp = target.parent_path() / (target.filename().string() + ".tmp");
  if (auto r = replace_file(target, tmp, text); !r) return fail("settings save error: " + r.error());
  return {};
}

}  // namespace zz::settings
