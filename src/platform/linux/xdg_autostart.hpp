#pragma once
// Start at login through the freedesktop autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/ai.razived.zeru-zavuz.desktop, whose Exec line is the quoted program path and
// the launch arguments ("--autostart"). Enabling writes the entry whole (temporary file and rename);
// disabling removes it (a missing entry is already disabled). Called on the main thread only.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/linux/xdg_app_dirs.hpp"

namespace zz::platform::linux_backend {

// The Exec value: each argument quoted as the Desktop Entry specification asks (the program always, the
// others when they hold a reserved character), then escaped as a string value ("\\" for a backslash, "%%"
// for a percent sign).
[[nodiscard]] std::string desktop_exec_value(const std::filesystem::path& program,
                                             const std::vector<std::string>& args);

// The whole entry's text.
[[nodiscard]] std::string desktop_entry_text(const std::filesystem::path& program,
                                             const std::vector<std::string>& args);

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path program, std::vector<std::string> args,
               EnvLookup env = process_environment())
      : program_(std::move(program)), args_(std::move(args)), env_(std::move(env)) {}

  // The running program's own path (/proc/self/exe).
  [[nodiscard]] static Result<std::filesystem::path> current_program();

  [[nodiscard]] Result<std::filesystem::path> entry_path() const;
  [[nodiscard]] Result<void> enable() override;
  [[nodiscard]] Result<void> disable() override;
  [[nodiscard]] Result<bool> is_enabled() const override;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  EnvLookup env_;
};

}  // namespace zz::platform::linux_backend
