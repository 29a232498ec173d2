#pragma once
// Test double for key injection: sessions write each event to an OpLog ("key.down 0xa2", "key.up 0x56",
// "keys.open", "keys.close") and note it in the injection record (key code = virtual-key code). The test can
// make open() or ensure_key() fail, hold keys "physically" (is_down), pretend another client holds the
// keyboard, and hook the moment a V goes down while a Control key is down (the paste keystroke).
// Owner: the test; any thread.
#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/fake/fake_op_log.hpp"
#include "platform/key_injector.hpp"

namespace zz::platform::fake {

class FakeKeyInjector final : public KeyInjector {
 public:
  explicit FakeKeyInjector(std::shared_ptr<OpLog> log = std::make_shared<OpLog>()) : log_(std::move(log)) {}

  void fail_open(std::optional<std::string> error) {
    with_lock([&] { open_error_ = std::move(error); });
  }
  void fail_ensure_key(std::uint16_t vk, std::optional<std::string> error) {
    with_lock([&] {
      if (error) {
        ensure_errors_[vk] = *error;
      } else {
        ensure_errors_.erase(vk);
      }
    });
  }
  // The user holds (or lets go of) a key on the real keyboard.
  void hold_physically(std::uint16_t vk, bool held) {
    with_lock([&] {
      if (held) {
        user_held_.insert(vk);
      } else {
        user_held_.erase(vk);
      }
    });
  }
  void set_grabbed_elsewhere(bool g) {
    with_lock([&] { grabbed_ = g; });
  }
  // Runs (on the session's thread) when V goes down while a Control key is down.
  void on_paste_keystroke(std::function<void()> fn) {
    with_lock([&] { on_paste_ = std::move(fn); });
  }

  [[nodiscard]] const std::shared_ptr<OpLog>& log() const { return log_; }
  [[nodiscard]] int sessions_open() const {
    std::lock_guard lock(mutex_);
    return open_sessions_;
  }

  Result<std::unique_ptr<KeyboardSession>> open() override {
    {
      std::lock_guard lock(mutex_);
      if (open_error_) return fail(*open_error_);
      ++open_sessions_;
    }
    log_->add("keys.open");
    return std::unique_ptr<KeyboardSession>(new Session(*this));
  }
  InjectionRecord& record() override { return record_; }

 private:
  class Session final : public KeyboardSession {
   public:
    explicit Session(FakeKeyInjector& owner) : owner_(owner) {}
    ~Session() override {
      for (auto vk : std::set<std::uint16_t>(held_)) (void)release(vk, kNoTag);
      owner_.log_->add("keys.close");
      std::lock_guard lock(owner_.mutex_);
      --owner_.open_sessions_;
    }
    Result<void> ensure_key(std::uint16_t vk) override {
      std::lock_guard lock(owner_.mutex_);
      if (auto it = owner_.ensure_errors_.find(vk); it != owner_.ensure_errors_.end())
        return fail(it->second);
      return {};
    }
    Result<void> press(std::uint16_t vk, InjectionTag tag) override {
      send(vk, true, tag);
      held_.insert(vk);
      std::function<void()> hook;
      {
        std::lock_guard lock(owner_.mutex_);
        const bool ctrl = held_.contains(vk::kLControl) || held_.contains(vk::kRControl) ||
                          owner_.user_held_.contains(vk::kLControl) ||
                          owner_.user_held_.contains(vk::kRControl);
        if (vk == vk::kV && ctrl) hook = owner_.on_paste_;
      }
      if (hook) hook();
      return {};
    }
    Result<void> release(std::uint16_t vk, InjectionTag tag) override {
      send(vk, false, tag);
      held_.erase(vk);
      return {};
    }
    bool is_down(std::uint16_t vk) override {
      std::lock_guard lock(owner_.mutex_);
      return held_.contains(vk) || owner_.user_held_.contains(vk);
    }
    bool keyboard_grabbed_elsewhere() override {
      std::lock_guard lock(owner_.mutex_);
      return owner_.grabbed_;
    }

   private:
    void send(std::uint16_t vk, bool down, InjectionTag tag) {
      owner_.record_.note(
          {.keycode = vk, .vk = vk, .down = down, .tag = tag, .at = InjectionRecord::Clock::now()});
      owner_.log_->add(fmt::format("key.{} {:#x}", down ? "down" : "up", vk));
    }

    FakeKeyInjector& owner_;
    std::set<std::uint16_t> held_;  // this session's thread only
  };

  template <class F>
  void with_lock(F f) {
    std::lock_guard lock(mutex_);
    f();
  }

  std::shared_ptr<OpLog> log_;
  InjectionRecord record_;
  mutable std::mutex mutex_;  // guards the fields below; never held while the paste hook runs
  std::optional<std::string> open_error_;
  std::map<std::uint16_t, std::string> ensure_errors_;
  std::set<std::uint16_t> user_held_;
  bool grabbed_ = false;
  int open_sessions_ = 0;
  std::function<void()> on_paste_;
};

}  // namespace zz::platform::fake
