#include "platform/linux/xdg_launcher.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace zz::platform::linux_backend {

namespace {

std::string os_error_text(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  return fmt::format("{} (os error {})", text, err);
}

// Collects the child's exit status off the caller's thread; nobody joins it.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "launch-reaper");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::vector<char*> ChildEnvironment::entries() const {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto withheld = std::ranges::any_of(set_for_self_, [&](const std::string& name) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
    if (!withheld) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

Result<void> spawn_detached(const std::vector<std::string>& argv, const ChildEnvironment& child_env) {
  if (argv.empty()) return fail(os_error_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = child_env.entries();

  // The child starts with no blocked signals and default dispositions, whatever our threads use.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Only the standard streams go to the child: a browser started this way can outlive us and must not keep
  // our sockets, database or log files open (not every library marks its descriptors close-on-exec).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  // glibc reports a failed exec (program missing, not executable) as the return value.
  int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(os_error_text(err));
  reap_in_background(pid);
  return {};
}

std::vector<std::vector<std::string>> XdgLauncher::default_sound_settings() {
  return {
      {"gnome-control-center", "sound"}, {"pavucontrol", "--tab=4"},  // the input devices tab
  };
}

Result<void> XdgLauncher::open_url(const std::string& url) { return spawn_detached({opener_, url}, env_); }

Result<void> XdgLauncher::open_microphone_settings() {
  Result<void> last = fail(os_error_text(ENOENT));
  for (const auto& argv : sound_settings_) {
    last = spawn_detached(argv, env_);
    if (last) return last;
  }
  return last;
}

}  // namespace zz::platform::linux_backend
