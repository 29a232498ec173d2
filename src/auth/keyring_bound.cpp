#include "auth/keyring_bound.hpp"

#include <utility>

#include "util/thread_name.hpp"

namespace zz::auth {

KeyringBound::KeyringBound(std::chrono::milliseconds bound, const std::stop_token& stopping,
                           std::function<void()> at_bound)
    : at_bound_(std::move(at_bound)),
      on_stopping_(stopping, Cancel{cancel_}),
      deadline_(Clock::now() + bound),
      counter_([this](const std::stop_token& finished) { count(finished); }) {}

KeyringBound::~KeyringBound() { (void)finish(); }

void KeyringBound::pause() {
  {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    left_ = deadline_ - Clock::now();
    paused_ = true;
  }
  changed_.notify_all();
}

void KeyringBound::resume() {
  {
    std::lock_guard lock(mutex_);
    if (!paused_) return;
    deadline_ = Clock::now() + left_;
    paused_ = false;
  }
  changed_.notify_all();
}

bool KeyringBound::finish() {
  counter_.request_stop();
  if (counter_.joinable()) counter_.join();
  return passed_.load();
}

void KeyringBound::count(const std::stop_token& finished) {
  util::name_this_thread("zz-keyring-tmo");
  std::unique_lock lock(mutex_);
  while (!finished.stop_requested()) {
    if (paused_) {
      (void)changed_.wait(lock, finished, [this] { return !paused_; });
      continue;
    }
    const Clock::time_point deadline = deadline_;
    // True when paused or moved meanwhile: count again from there.
    if (changed_.wait_until(lock, finished, deadline, [&] { return paused_ || deadline_ != deadline; }))
      continue;
    if (finished.stop_requested()) return;
    passed_ = true;
    lock.unlock();
    // The waiters are told before the work is cancelled, so they go on before its failure arrives.
    if (at_bound_) at_bound_();
    (void)cancel_.request_stop();
    return;
  }
}

}  // namespace zz::auth
