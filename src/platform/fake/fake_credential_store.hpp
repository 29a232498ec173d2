#pragma once
// Test double of the credential store: entries in memory; each step (open, read, write, delete) can be
// told to refuse, and every step can be slowed down to provoke overlapping callers.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/credential_store.hpp"

namespace zz::platform::fake {

class FakeCredentialStore final : public CredentialStore {
 public:
  enum class Step { Open, Read, Write, Delete };

  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account) override {
    pause();
    std::lock_guard lock(mutex_);
    ++opens_;
    if (refused(Step::Open)) return fail("store unavailable (fake)");
    return std::make_unique<Entry>(*this, std::string(service), std::string(account));
  }

  void refuse(Step step, bool on = true) {
    std::lock_guard lock(mutex_);
    refuse_[static_cast<int>(step)] = on;
  }
  void set_step_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    delay_ = d;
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

 private:
  using Key = std::pair<std::string, std::string>;

  class Entry final : public CredentialEntry {
   public:
    Entry(FakeCredentialStore& s, std::string service, std::string account)
        : s_(s), key_(std::move(service), std::move(account)) {}
    std::expected<std::string, CredentialError> read_secret() override {
      s_.pause();
      std::lock_guard lock(s_.mutex_);
      if (s_.refused(Step::Read))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "read refused (fake)"});
      auto it = s_.entries_.find(key_);
      if (it == s_.entries_.end())
        return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
      return it->second;
    }
    std::expected<void, CredentialError> write_secret(std::string_view secret) override {
      s_.pause();
      std::lock_guard lock(s_.mutex_);
      if (s_.refused(Step::Write))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "write refused (fake)"});
      s_.entries_[key_] = std::string(secret);
      return {};
    }
    std::expected<void, CredentialError> delete_secret() override {
      s_.pause();
      std::lock_guard lock(s_.mutex_);
      if (s_.refused(Step::Delete))
        return std::unexpected(CredentialError{CredentialError::Kind::Failure, "delete refused (fake)"});
      if (s_.entries_.erase(key_) == 0)
        return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no entry"});
      return {};
    }

   private:
    FakeCredentialStore& s_;
    Key key_;
  };

  bool refused(Step step) const { return refuse_[static_cast<int>(step)]; }
  void pause() {
    std::chrono::milliseconds d;
    {
      std::lock_guard lock(mutex_);
      d = delay_;
    }
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }

  mutable std::mutex mutex_;  // guards everything below; callers may come from any thread
  std::map<Key, std::string> entries_;
  bool refuse_[4] = {false, false, false, false};
  std::chrono::milliseconds delay_{0};
  int opens_ = 0;
};

}  // namespace zz::platform::fake
