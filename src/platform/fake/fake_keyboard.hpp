#pragma once
// Test double of the system keyboard: a scripted key state, a switch for the blind test, and probes that
// reach the handler (as a listening hook would see them) unless the test makes the hook blind.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/keyboard.hpp"

namespace zz::platform::fake {

class FakeKeyboard final : public Keyboard {
 public:
  void run(Handler handler, std::function<void(Result<void>)> started) override {
    {
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
    }
    started(start_result_);
  }
  bool key_down(std::uint32_t vk) override {
    std::lock_guard lock(mutex_);
    return down_.contains(vk);
  }
  bool input_desktop_open() override { return desktop_open_.load(); }
  bool send_probe() override {
    ++probes_sent_;
    if (!probe_accepted_.load()) return false;
    if (probes_seen_.load()) deliver({.vk = 0xFF, .down = false, .injected = true, .extra = kProbeTag});
    return true;
  }
  int reinject_caps() override {
    ++reinjections_;
    caps_locked_ = !caps_locked_.load();
    return reinject_inserted_.load();
  }
  // Real presses change no lock here: nothing to put back.
  void put_back_caps_lock_before_exit(std::chrono::milliseconds) override {}

  // What the system counts as down (the asynchronous key state).
  void set_down(std::uint32_t vk, bool down) {
    std::lock_guard lock(mutex_);
    if (down)
      down_.insert(vk);
    else
      down_.erase(vk);
  }
  void set_desktop_open(bool open) { desktop_open_ = open; }
  void set_probes_seen(bool seen) { probes_seen_ = seen; }
  void set_probe_accepted(bool accepted) { probe_accepted_ = accepted; }
  void set_reinject_inserted(int n) { reinject_inserted_ = n; }
  // The Caps Lock state: real presses are swallowed, so only give-backs change it.
  void set_caps_locked(bool on) { caps_locked_ = on; }
  [[nodiscard]] bool caps_locked() const { return caps_locked_.load(); }
  void set_start_result(Result<void> r) { start_result_ = std::move(r); }
  [[nodiscard]] int reinjections() const { return reinjections_.load(); }
  [[nodiscard]] int probes_sent() const { return probes_sent_.load(); }

  // Plays an event to the handler `run` was given; its swallow answer.
  bool deliver(const KeyEvent& e) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    return h ? h(e) : false;
  }

 private:
  std::mutex mutex_;  // guards handler_ and down_; the handler runs outside it
  Handler handler_;
  std::set<std::uint32_t> down_;
  std::atomic<bool> desktop_open_{true};
  std::atomic<bool> probes_seen_{true};
  std::atomic<bool> probe_accepted_{true};
  std::atomic<int> reinject_inserted_{2};
  std::atomic<int> reinjections_{0};
  std::atomic<bool> caps_locked_{false};
  std::atomic<int> probes_sent_{0};
  Result<void> start_result_{};
};

}  // namespace zz::platform::fake
