#pragma once
// The application's folders. On Linux the roaming data folder is $XDG_CONFIG_HOME (default ~/.config) and the
// local one $LOCALAPPDATA, else $XDG_STATE_HOME (default ~/.local/state), else ".".
#include <filesystem>

#include "util/result.hpp"

namespace zz::platform {

inline constexpr const char* kBundleId = "ai.razived.zeru-zavuz";

class AppDirs {
 public:
  virtual ~AppDirs() = default;
  // The roaming application data folder joined with the bundle identifier (settings.json, history.db).
  [[nodiscard]] virtual Result<std::filesystem::path> app_config_dir() const = 0;
  // The local application data folder (not joined with anything; the log folder is built from it).
  [[nodiscard]] virtual std::filesystem::path local_data_base() const = 0;
};

}  // namespace zz::platform
