#pragma once
// The user's credential store: one secret per (service, account) entry. The Linux backend is the Secret
// Service through libsecret (linux/secret_credential_store.*); tests use fake/fake_credential_store.hpp.
// Never a plain file.
//
// Every call blocks its caller (a D-Bus round trip on Linux) and may come from any thread; the store keeps
// no state of its own between calls. Descriptions never include the secret.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zz::platform {

struct CredentialError {
  enum class Kind {
    NoEntry,  // the store has no such entry (not a failure for readers and deleters)
    Failure,  // any other refusal; `description` says why
  };
  Kind kind = Kind::Failure;
  std::string description;
};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The stored secret text, or NoEntry.
  [[nodiscard]] virtual std::expected<std::string, CredentialError> read_secret() = 0;
  // Creates or replaces the entry's secret.
  [[nodiscard]] virtual std::expected<void, CredentialError> write_secret(std::string_view secret) = 0;
  // Deletes the entry; NoEntry when there was none.
  [[nodiscard]] virtual std::expected<void, CredentialError> delete_secret() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Opens the entry named by `service` and `account`; fails with the store's description when the store
  // cannot be reached.
  [[nodiscard]] virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                                      std::string_view account) = 0;
};

}  // namespace zz::platform
