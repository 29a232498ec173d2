#pragma once
// Opens links with the desktop's default handler (xdg-open) and the sound settings for the microphone. The
// program is started with an argument vector through posix_spawn: no shell ever sees the link. The child is
// not waited for on the caller's thread; a short-lived "launch-reaper" thread collects its exit status so no
// zombie stays behind.
#include <string>
#include <vector>

#include "platform/launcher.hpp"
#include "util/result.hpp"

namespace zz::platform::linux_backend {

// Starts argv[0] (looked up in PATH) with `argv`, inheriting the environment (less the variables named in
// `withheld_env`) and the standard streams (no other descriptor), and returns once it is running. The failure
// is the system's text, e.g. "No such file or directory (os error 2)".
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& withheld_env = {});

class XdgLauncher final : public Launcher {
 public:
  // The settings programs tried in turn for the microphone; the first that starts wins.
  static std::vector<std::vector<std::string>> default_sound_settings();

  // `withheld_env`: variables this program set in its own environment for itself (the web engine's settings),
  // which the programs it starts (a browser, the sound settings) must not inherit.
  explicit XdgLauncher(std::vector<std::string> withheld_env = {})
      : XdgLauncher("xdg-open", default_sound_settings(), std::move(withheld_env)) {}
  XdgLauncher(std::string opener, std::vector<std::vector<std::string>> sound_settings,
              std::vector<std::string> withheld_env = {})
      : opener_(std::move(opener)),
        sound_settings_(std::move(sound_settings)),
        withheld_env_(std::move(withheld_env)) {}

  [[nodiscard]] Result<void> open_url(const std::string& url) override;
  [[nodiscard]] Result<void> open_microphone_settings() override;

 private:
  std::string opener_;
  std::vector<std::vector<std::string>> sound_settings_;
  std::vector<std::string> withheld_env_;
};

}  // namespace zz::platform::linux_backend
