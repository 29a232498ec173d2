#pragma once
// One instance per user session: a flock'ed lock file plus a Unix socket in the runtime folder
// ($XDG_RUNTIME_DIR). The first process holds the lock and listens; a later one connects, hands over its
// arguments and working folder, and exits. No D-Bus needed.
//
// Threads: acquire() runs on the main thread before the loop starts; the listener's callback runs on the main
// loop (GLib fd source). The SingleInstance object owns the lock fd and the socket for the whole run.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace zz::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Acquired {
    std::unique_ptr<SingleInstance> primary;  // null: another instance runs (and holds the lock)
    std::string handover_error;               // why the arguments could not be handed to it; empty on success
  };

  // `dir`: the folder for the lock and the socket; `name`: their base name.
  [[nodiscard]] static Result<Acquired> acquire(const std::filesystem::path& dir, const std::string& name,
                                                const std::vector<std::string>& args);
  // The folder to use: $XDG_RUNTIME_DIR, else the user's runtime folder as GLib finds it.
  [[nodiscard]] static std::filesystem::path default_dir();

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts serving later starts on the main loop; `handler` runs on the main thread for each.
  void listen(Handler handler);

 private:
  SingleInstance(int lock_fd, int server_fd, std::filesystem::path socket_path);
  static int on_ready(int fd, unsigned condition, void* data);

  int lock_fd_ = -1;
  int server_fd_ = -1;
  unsigned source_id_ = 0;
  std::filesystem::path socket_path_;
  Handler handler_;
};

}  // namespace zz::shell
