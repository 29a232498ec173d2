#pragma once
// One bound on the keyring's work for one read or one writer of the stored session. When the bound has
// passed, not counting the time it was paused (a writer waiting for a person to answer the unlock dialog),
// `at_bound` runs and the token is cancelled; the credential store's calls take that token at the open, so
// it ends them (libsecret's through their GCancellable). A stop requested on `stopping` (the session store
// going away) cancels the token too.
//
// Ownership: made on the stack of the thread doing the keyring work (the session store's); it owns the
// thread "zz-keyring-tmo" that counts the bound, stopped and joined by finish() or the destructor. pause
// and resume may be called from any thread; the members they share are guarded by `mutex_`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zz::auth {

class KeyringBound {
 public:
  KeyringBound(std::chrono::milliseconds bound, const std::stop_token& stopping,
               std::function<void()> at_bound = {});
  ~KeyringBound();
  KeyringBound(const KeyringBound&) = delete;
  KeyringBound& operator=(const KeyringBound&) = delete;

  // Cancelled once the bound has passed (after at_bound has run) or the owner stops.
  [[nodiscard]] std::stop_token token() const { return cancel_.get_token(); }
  // Stops the clock (the dialog's wait begins) and starts it again with the time that was left.
  void pause();
  void resume();
  // Stops counting and returns whether the bound had passed; any at_bound has run by then.
  bool finish();

 private:
  using Clock = std::chrono::steady_clock;
  struct Cancel {
    std::stop_source source;
    void operator()() const { (void)source.request_stop(); }
  };

  void count(const std::stop_token& finished);

  std::function<void()> at_bound_;
  std::stop_source cancel_;
  std::stop_callback<Cancel> on_stopping_;
  std::atomic<bool> passed_{false};
  std::mutex mutex_;  // guards the three below
  std::condition_variable_any changed_;
  Clock::time_point deadline_;
  Clock::duration left_{};  // while paused: what is left of the bound
  bool paused_ = false;
  std::jthread counter_;  // last: started once everything above exists
};

}  // namespace zz::auth
