#pragma once
// The application's folders on a freedesktop system:
// - roaming (settings.json, history.db): $XDG_CONFIG_HOME, else ~/.config, joined with the bundle id;
// - local (the log folder's base): $LOCALAPPDATA, else $XDG_STATE_HOME, else ~/.local/state, else ".".
// Relative XDG paths are ignored, as the base-directory specification asks. The home folder is $HOME, else
// the user database's entry.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/app_dirs.hpp"
#include "util/result.hpp"

namespace zz::platform::linux_backend {

// Reads one environment variable (tests pass their own table).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; "HOME" falls back to the user database when the variable is missing.
[[nodiscard]] EnvLookup process_environment();

// $XDG_CONFIG_HOME when absolute, else <home>/.config; an error when there is no home folder either.
[[nodiscard]] Result<std::filesystem::path> xdg_config_home(const EnvLookup& env);

class XdgAppDirs final : public AppDirs {
 public:
  explicit XdgAppDirs(EnvLookup env = process_environment()) : env_(std::move(env)) {}
  [[nodiscard]] Result<std::filesystem::path> app_config_dir() const override;
  [[nodiscard]] std::filesystem::path local_data_base() const override;

 private:
  EnvLookup env_;
};

}  // namespace zz::platform::linux_backend
