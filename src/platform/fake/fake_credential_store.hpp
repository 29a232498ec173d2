#pragma once
// Test double of the credential store: entries in memory; each step (open, the lock check, read, write,
// delete) can be told to refuse, and every step can be slowed down to provoke overlapping callers. The store
// can be locked like a keyring: reads, writes and deletes then answer Locked, and unlock raises a pretend
// unlock dialog, answered as set_prompt_answer says: at once, or only when the test calls answer_prompts (or
// when the caller's stop is requested). It counts the dialogs and the most that were open at once. A hung
// step (set_hung) never answers, as a keyring service that is activatable but never starts (the open) or
// one that stopped answering midway (a later step): the caller waits until the cancel it gave the open is
// requested, or the step is un-hung. That cancel also ends a slowed step early, as it ends libsecret's
// calls; the pretend dialog stops only for the unlock's own stop.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace zz::platform::fake {

class FakeCredentialStore final : public CredentialStore {
 public:
  enum class Step { Open, Check, Read, Write, Delete };
  enum class Answer { Unlock, Dismiss, Wait };

  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account,
                                                std::stop_token cancel = {}) override {
    std::unique_lock lock(mutex_);
    ++opens_;
    if (!arrive(lock, Step::Open, cancel)) return fail(kCancelled);
    if (refused(Step::Open)) return fail("store unavailable (fake)");
    return std::make_unique<Entry>(*this, std::string(service), std::string(account), std::move(cancel));
  }

  void refuse(Step step, bool on = true) {
    std::lock_guard lock(mutex_);
    refuse_[static_cast<int>(step)] = on;
  }
  // `cut_by_cancel` false: the answer is already on its way when the caller cancels, and still arrives.
  void set_step_delay(std::chrono::milliseconds d, bool cut_by_cancel = true) {
    std::lock_guard lock(mutex_);
    delay_ = d;
    delay_cut_ = cut_by_cancel;
  }
  void put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, account}] = std::move(secret);
  }
  [[nodiscard]] std::optional<std::string> get(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  [[nodiscard]] int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  void set_hung(bool hung, Step step = Step::Open) {
    {
      std::lock_guard lock(mutex_);
      hung_[static_cast<int>(step)] = hung;
    }
    answered_.notify_all();
  }
  // Calls that wait on a hung step right now.
  [[nodiscard]] int hung_calls() const {
    std::lock_guard lock(mutex_);
    return hung_calls_;
  }

  // The keyring: locked or not (unlocking it from outside, as another program's dialog would, is
  // set_locked(false)), how its dialogs are answered, how many were raised and how many wait right now.
  void set_locked(bool locked) {
    {
      std::lock_guard lock(mutex_);
      locked_ = locked;
    }
    answered_.notify_all();
  }
  [[nodiscard]] bool locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }
  void set_prompt_answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = a;
  }
  // Answers every dialog that waits now (Unlock or Dismiss).
  void answer_prompts(Answer a) {
    {
      std::lock_guard lock(mutex_);
      given_ = a;
      ++answer_round_;
    }
    answered_.notify_all();
  }
  [[nodiscard]] int prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  [[nodiscard]] int open_prompts() const {
    std::lock_guard lock(mutex_);
    return open_prompts_;
  }
  [[nodiscard]] int most_open_prompts() const {
    std::lock_guard lock(mutex_);
    return most_open_prompts_;
  }

 private:
  using Key = std::pair<std::string, std::string>;

  static constexpr char kCancelled[] = "the store did not answer (fake): cancelled";

  class Entry final : public CredentialEntry {
   public:
    Entry(FakeCredentialStore& s, std::string service, std::string account, std::stop_token cancel)
        : s_(s), key_(std::move(service), std::move(account)), cancel_(std::move(cancel)) {}
    std::expected<bool, CredentialError> locked_for_write() override {
      std::unique_lock lock(s_.mutex_);
      if (!s_.arrive(lock, Step::Check, cancel_)) return cancelled();
      if (s_.refused(Step::Check))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "check refused (fake)"});
      return s_.locked_;
    }
    std::expected<std::string, CredentialError> read_secret() override {
      std::unique_lock lock(s_.mutex_);
      if (!s_.arrive(lock, Step::Read, cancel_)) return cancelled();
      if (s_.refused(Step::Read))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "read refused (fake)"});
      auto it = s_.entries_.find(key_);
      if (it == s_.entries_.end())
        return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
      if (s_.locked_) return std::unexpected(CredentialError{CredentialError::Kind::Locked, "locked (fake)"});
      return it->second;
    }
    std::expected<void, CredentialError> unlock(const PromptWait& wait) override {
      std::unique_lock lock(s_.mutex_);
      // Like libsecret's unlock: the look-up before the dialog is the entry's, the dialog the caller's.
      if (!s_.arrive(lock, Step::Check, cancel_)) return cancelled();
      return s_.prompt(lock, wait);
    }
    std::expected<void, CredentialError> write_secret(std::string_view secret) override {
      std::unique_lock lock(s_.mutex_);
      if (!s_.arrive(lock, Step::Write, cancel_)) return cancelled();
      if (s_.refused(Step::Write))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "write refused (fake)"});
      if (s_.locked_) return std::unexpected(CredentialError{CredentialError::Kind::Locked, "locked (fake)"});
      s_.entries_[key_] = std::string(secret);
      return {};
    }
    std::expected<void, CredentialError> delete_secret() override {
      std::unique_lock lock(s_.mutex_);
      if (!s_.arrive(lock, Step::Delete, cancel_)) return cancelled();
      if (s_.refused(Step::Delete))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "delete refused (fake)"});
      if (!s_.entries_.contains(key_))
        return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
      if (s_.locked_) return std::unexpected(CredentialError{CredentialError::Kind::Locked, "locked (fake)"});
      s_.entries_.erase(key_);
      return {};
    }

   private:
    static std::unexpected<CredentialError> cancelled() {
      return std::unexpected(CredentialError{CredentialError::Kind::Failure, kCancelled});
    }

    FakeCredentialStore& s_;
    Key key_;
    std::stop_token cancel_;  // the open's: ends every later step too
  };

  // The pretend dialog, raised only while locked; called with the lock held.
  std::expected<void, CredentialError> prompt(std::unique_lock<std::mutex>& lock, const PromptWait& wait) {
    if (!locked_) return {};
    ++prompts_;
    Answer a = answer_;
    if (a == Answer::Wait) {
      ++open_prompts_;
      most_open_prompts_ = std::max(most_open_prompts_, open_prompts_);
      const int round = answer_round_;
      auto answered = [&] { return answer_round_ != round || !locked_; };
      std::stop_token stop = wait.stop;
      bool got = answered_.wait(lock, stop, answered);
      --open_prompts_;
      if (!got)
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "unlock abandoned (fake)"});
      a = answer_round_ != round ? given_ : Answer::Unlock;
    }
    if (a == Answer::Dismiss)
      return std::unexpected(CredentialError{CredentialError::Kind::Failure, "unlock dismissed (fake)"});
    locked_ = false;
    return {};
  }

  bool refused(Step step) const { return refuse_[static_cast<int>(step)]; }
  // A step's way to its answer: the delay, then the wait while the step is hung; false when `cancel` came
  // first. Called with the lock held, which the waits release.
  bool arrive(std::unique_lock<std::mutex>& lock, Step step, const std::stop_token& cancel) {
    if (delay_.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + delay_;
      if (delay_cut_) {
        (void)answered_.wait_until(lock, cancel, until, [] { return false; });
        if (cancel.stop_requested()) return false;
      } else {
        (void)answered_.wait_until(lock, until, [&] { return std::chrono::steady_clock::now() >= until; });
      }
    }
    bool& hung = hung_[static_cast<int>(step)];
    if (!hung) return true;
    ++hung_calls_;
    answered_.wait(lock, cancel, [&hung] { return !hung; });
    --hung_calls_;
    return !hung;
  }

  mutable std::mutex mutex_;  // guards everything below; callers may come from any thread
  std::condition_variable_any answered_;
  std::map<Key, std::string> entries_;
  bool refuse_[5] = {false, false, false, false, false};
  std::chrono::milliseconds delay_{0};
  bool delay_cut_ = true;
  int opens_ = 0;
  bool hung_[5] = {false, false, false, false, false};
  int hung_calls_ = 0;
  bool locked_ = false;
  Answer answer_ = Answer::Unlock;
  Answer given_ = Answer::Unlock;
  int answer_round_ = 0;
  int prompts_ = 0;
  int open_prompts_ = 0;
  int most_open_prompts_ = 0;
};

}  // namespace zz::platform::fake
