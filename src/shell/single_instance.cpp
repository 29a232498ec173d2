#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zz::shell {
namespace {

// Messages are a 4-byte length (host order: both ends are this program on this machine) and then the working
// folder and each argument, each ended by a NUL byte. The answer is one status byte.
constexpr std::uint32_t kMaxMessage = 1 << 20;

std::string errno_text() { return std::strerror(errno); }

Result<sockaddr_un> address(const std::filesystem::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof(a.sun_path)) return fail(fmt::format("socket path too long: {}", s));
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes, waiting at most `timeout_ms` for each piece.
bool read_all(int fd, void* data, size_t n, int timeout_ms) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

Result<void> hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  auto addr = address(socket_path);
  if (!addr) return fail(addr.error());
  std::string payload;
  std::error_code ec;
  payload += std::filesystem::current_path(ec).string();
  payload.push_back('\0');
  for (const auto& a : args) {
    payload += a;
    payload.push_back('\0');
  }
  // The first instance may still be binding its socket: retry for up to 2 s.
  for (int attempt = 0; attempt < 40; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("socket failed: {}", errno_text()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      const std::uint32_t len = static_cast<std::uint32_t>(payload.size());
      char status = 1;
      const bool ok = write_all(fd, &len, sizeof len) && write_all(fd, payload.data(), payload.size()) &&
                      read_all(fd, &status, 1, 5000);
      ::close(fd);
      if (!ok) return fail("the running instance did not answer");
      return {};
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(fmt::format("cannot reach the running instance at {}", socket_path.string()));
}

}  // namespace

std::filesystem::path SingleInstance::default_dir() {
  if (const char* d = g_getenv("XDG_RUNTIME_DIR"); d && *d) return d;
  return g_get_user_runtime_dir();
}

SingleInstance::SingleInstance(int lock_fd, int server_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), server_fd_(server_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (source_id_) g_source_remove(source_id_);
  if (server_fd_ >= 0) {
    ::close(server_fd_);
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& dir,
                                                         const std::string& name,
                                                         const std::vector<std::string>& args) {
  const auto lock_path = dir / (name + ".lock");
  const auto socket_path = dir / (name + ".sock");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(lock_fd);
    if (e != EWOULDBLOCK)
      return fail(fmt::format("cannot lock {}: {}", lock_path.string(), std::strerror(e)));
    auto r = hand_over(socket_path, args);
    return Acquired{nullptr, r ? std::string() : r.error()};
  }
  // We hold the lock: a socket file left by a crashed instance is stale.
  ::unlink(socket_path.c_str());
  auto addr = address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return fail(addr.error());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const mode_t old_mask = ::umask(077);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0 &&
                     ::listen(fd, 8) == 0;
  ::umask(old_mask);
  if (!bound) {
    const std::string e = errno_text();
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return fail(fmt::format("cannot listen on {}: {}", socket_path.string(), e));
  }
  return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path)), {}};
}

void SingleInstance::listen(Handler handler) {
  handler_ = std::move(handler);
  if (!source_id_) {
    source_id_ = g_unix_fd_add(server_fd_, G_IO_IN,
                               reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_ready), this);
  }
}

int SingleInstance::on_ready(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  // Only processes of our own user may hand over (the socket's folder is private too).
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(client);
    return G_SOURCE_CONTINUE;
  }
  std::uint32_t size = 0;
  std::string payload;
  bool ok = read_all(client, &size, sizeof size, 500) && size <= kMaxMessage;
  if (ok) {
    payload.resize(size);
    ok = read_all(client, payload.data(), size, 500);
  }
  if (ok) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < payload.size(); ++i) {
      if (payload[i] == '\0') {
        parts.emplace_back(payload.substr(start, i - start));
        start = i + 1;
      }
    }
    const char status = 0;
    (void)write_all(client, &status, 1);
    if (!parts.empty() && self->handler_) {
      std::string cwd = std::move(parts.front());
      parts.erase(parts.begin());
      self->handler_(std::move(parts), std::move(cwd));
    }
  }
  ::close(client);
  return G_SOURCE_CONTINUE;
}

}  // namespace zz::shell
