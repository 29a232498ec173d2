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

// What a program this one starts inherits: this program's environment less the variables it set for itself
// only (the web engine's settings, named by the start-up as it sets them). Built once before any thread
// exists and read-only afterwards, so any thread may use it; every spawn takes one, so no caller can forget
// what to withhold.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> set_for_self) : set_for_self_(std::move(set_for_self)) {}

  // The environment's entries the child gets, for posix_spawn (null-terminated). The environment is only
  // read: the program sets its own variables before any thread exists.
  [[nodiscard]] std::vector<char*> entries() const;

 private:
  std::vector<std::string> set_for_self_;
};

// Starts argv[0] (looked up in PATH) with `argv`, inheriting `env` and the standard streams (no other
// descriptor), and returns once it is running. The failure is the system's text, e.g. "No such file or
// directory (os error 2)".
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& argv, const ChildEnvironment& env);

class XdgLauncher final : public Launcher {
 public:
  // The settings programs tried in turn for the microphone; the first that starts wins.
  static std::vector<std::vector<std::string>> default_sound_settings();

  // `env`: what the programs it starts (a browser, the sound settings) inherit, without the variables this
  // program set for itself. Every constructor takes it, so none can start a program that inherits them.
  explicit XdgLauncher(ChildEnvironment env)
      : opener_("xdg-open"), sound_settings_(default_sound_settings()), env_(std::move(env)) {}
  // With another opener and settings programs.
  XdgLauncher(std::string opener, std::vector<std::vector<std::string>> sound_settings, ChildEnvironment env)
      : opener_(std::move(opener)), sound_settings_(std::move(sound_settings)), env_(std::move(env)) {}

  [[nodiscard]] Result<void> open_url(const std::string& url) override;
  [[nodiscard]] Result<void> open_microphone_settings() override;

 private:
  std::string opener_;
  std::vector<std::vector<std::string>> sound_settings_;
  ChildEnvironment env_;
};

}  // namespace zz::platform::linux_backend
