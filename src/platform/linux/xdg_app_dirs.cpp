#include "platform/linux/xdg_app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/utf8.hpp"

namespace zz::platform::linux_backend {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

// A variable that names an absolute folder.
std::optional<fs::path> absolute_dir(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home(const EnvLookup& env) { return absolute_dir(env, "HOME"); }

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    if (std::string_view(name) == "HOME") return passwd_home();
    return std::nullopt;
  };
}

Result<fs::path> xdg_config_home(const EnvLookup& env) {
  if (auto p = absolute_dir(env, "XDG_CONFIG_HOME")) return *p;
  if (auto h = home(env)) return *h / ".config";
  return fail("no home directory");
}

Result<fs::path> XdgAppDirs::app_config_dir() const {
  auto base = xdg_config_home(env_);
  if (!base) return fail(base.error());
  return *base / kBundleId;
}

fs::path XdgAppDirs::local_data_base() const {
  // The Windows variable first, for a program started with it on purpose; a value that is not text counts
  // as missing.
  if (auto v = env_("LOCALAPPDATA"); v && !v->empty() && util::is_valid_utf8(*v)) return fs::path(*v);
  if (auto p = absolute_dir(env_, "XDG_STATE_HOME")) return *p;
  if (auto h = home(env_)) return *h / ".local" / "state";
  return fs::path(".");
}

}  // namespace zz::platform::linux_backend
