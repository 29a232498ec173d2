#pragma once
// settings.json in the application's folder under the roaming application data.
#include <filesystem>

#include "platform/app_dirs.hpp"
#include "settings/app_settings.hpp"
#include "util/result.hpp"

namespace zz::settings {

inline constexpr const char* kSettingsFileName = "settings.json";

// The file's full path; creates the application folder. Errors: "config dir error: {e}",
// "config dir create error: {e}".
[[nodiscard]] Result<std::filesystem::path> settings_path(const platform::AppDirs& dirs);

// The stored record; the defaults when there is no file (no error, nothing logged). Errors: those of
// settings_path, "settings read error: {e}", "settings parse error: {e}".
[[nodiscard]] Result<AppSettings> load_settings(const platform::AppDirs& dirs);

// Writes the record in the pretty form. The text goes to a temporary file in the same folder, is flushed to
// the disk and then renamed over settings.json, so a failed write leaves the previous file whole. Errors:
// those of settings_path, "settings save error: {e}".
[[nodiscard]] Result<void> write_settings_file(const platform::AppDirs& dirs, const AppSettings& s);

}  // namespace zz::settings
