#pragma once
// The user's credential store: one secret per (service, account) entry. The Linux backend is the Secret
// Service through libsecret (linux/secret_credential_store.*); tests use fake/fake_credential_store.hpp.
// Never a plain file.
//
// Every call blocks its caller (a D-Bus round trip on Linux) and may come from any thread; the store keeps
// no state of its own between calls. Descriptions never include the secret.
//
// A store may keep entries locked (a keyring whose password was not given at login). Only unlock shows the
// desktop's unlock dialog and waits for the user's answer; reading, writing and deleting a locked entry
// answer Locked at once, so nobody waits on the dialog without asking for it. Callers keep to one unlock at
// a time.
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zz::platform {

struct CredentialError {
  enum class Kind {
    NoEntry,  // the store has no such entry (not a failure for readers and deleters)
    Locked,   // the entry exists but its keyring is locked; reading it needs an unlock first
    Failure,  // any other refusal, a dismissed unlock dialog included; `description` says why
  };
  Kind kind = Kind::Failure;
  std::string description;
};

// How long unlock waits for the user to answer the desktop's unlock dialog: until the user answers or a stop
// is requested, when the call fails; callers bound their own wait (the session store's dialog bound) and ask
// for the stop. Whether the dialog then goes away is the store's (it may stay up, and answering it later
// still unlocks).
struct PromptWait {
  std::stop_token stop;
};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The stored secret text, NoEntry, or Locked.
  [[nodiscard]] virtual std::expected<std::string, CredentialError> read_secret() = 0;
  // Whether writing the entry needs an unlock first: the entry, or the keyring a new entry would go to, is
  // locked. Never the dialog.
  [[nodiscard]] virtual std::expected<bool, CredentialError> locked_for_write() = 0;
  // Unlocks what the entry needs: the entry, or the keyring a new entry would go to (the desktop's unlock
  // dialog). Success also when nothing was locked; Failure when the dialog was dismissed, could not be
  // shown, or the wait was stopped.
  [[nodiscard]] virtual std::expected<void, CredentialError> unlock(const PromptWait& wait) = 0;
  // Creates or replaces the entry's secret; Locked when the entry or its keyring is locked.
  [[nodiscard]] virtual std::expected<void, CredentialError> write_secret(std::string_view secret) = 0;
  // Deletes the entry; NoEntry when there was none, Locked when it is locked.
  [[nodiscard]] virtual std::expected<void, CredentialError> delete_secret() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Opens the entry named by `service` and `account`; fails with the store's description when the store
  // cannot be reached. A stop requested on `cancel` ends this call and every later call of the entry with
  // a Failure, so a store that never answers (a hung keyring service) holds nobody longer than the caller
  // wants; without it they wait as long as the store takes.
  [[nodiscard]] virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                                      std::string_view account,
                                                                      std::stop_token cancel = {}) = 0;
};

}  // namespace zz::platform
