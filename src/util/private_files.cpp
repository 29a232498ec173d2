#include "util/private_files.hpp"

namespace zz::util {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& p, const std::error_code& ec) { return p.string() + ": " + ec.message(); }

// Changes the mode only when it differs, so a tree that is already private costs no writes.
void set_mode(const fs::path& p, fs::file_status st, fs::perms wanted, std::vector<std::string>& failures) {
  if ((st.permissions() & fs::perms::all) == wanted) return;
  std::error_code ec;
  fs::permissions(p, wanted, fs::perm_options::replace, ec);
  if (ec) failures.push_back(failure(p, ec));
}

}  // namespace

Result<void> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(failure(dir, ec));
  fs::permissions(dir, kPrivateDirPerms, fs::perm_options::replace, ec);
  if (ec) return fail(failure(dir, ec));
  return {};
}

Result<void> make_private_file(const fs::path& file) {
  std::error_code ec;
  auto st = fs::symlink_status(file, ec);
  if (ec || !fs::exists(st)) return {};
  if ((st.permissions() & fs::perms::all) == kPrivateFilePerms) return {};
  fs::permissions(file, kPrivateFilePerms, fs::perm_options::replace, ec);
  if (ec) return fail(failure(file, ec));
  return {};
}

std::vector<std::string> tighten_private_tree(const fs::path& root) {
  std::vector<std::string> failures;
  std::error_code ec;
  auto st = fs::symlink_status(root, ec);
  if (ec || !fs::is_directory(st)) return failures;
  set_mode(root, st, kPrivateDirPerms, failures);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    failures.push_back(failure(root, ec));
    return failures;
  }
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) {
      failures.push_back(failure(root, ec));
      break;
    }
    std::error_code sec;
    auto entry_status = it->symlink_status(sec);
    if (sec) {
      failures.push_back(failure(it->path(), sec));
      continue;
    }
    if (fs::is_symlink(entry_status)) continue;
    set_mode(it->path(), entry_status, fs::is_directory(entry_status) ? kPrivateDirPerms : kPrivateFilePerms,
             failures);
  }
  return failures;
}

}  // namespace zz::util
