#pragma once
// The stop channel of one capture: the recording holds the sender, the capture thread blocks on the receiver.
// One send, or dropping the sender, ends the wait. Ownership: the two handles share the state; its mutex
// guards the flag only.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace zz::audio {

namespace detail {
struct StopState {
  std::mutex mutex;  // guards stopped
  std::condition_variable changed;
  bool stopped = false;
  void signal() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    changed.notify_all();
  }
};
}  // namespace detail

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  StopSender(StopSender&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  StopSender& operator=(StopSender&& o) noexcept {
    if (this != &o) {
      send();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { send(); }
  // Asks the capture to stop; dropping the sender does the same.
  void send() {
    if (auto s = std::exchange(s_, nullptr)) s->signal();
  }

 private:
  std::shared_ptr<detail::StopState> s_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) {}
  // Blocks until a stop is sent or the sender is dropped.
  void wait() {
    std::unique_lock lock(s_->mutex);
    s_->changed.wait(lock, [&] { return s_->stopped; });
  }

 private:
  std::shared_ptr<detail::StopState> s_;
};

[[nodiscard]] inline std::pair<StopSender, StopReceiver> stop_channel() {
  auto s = std::make_shared<detail::StopState>();
  return {StopSender(s), StopReceiver(s)};
}

}  // namespace zz::audio
