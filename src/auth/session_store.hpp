#pragma once
// The signed-in session: in memory (the `auth_session` slot of AppState) and in the credential store (one
// entry, service "ai.razived.zeru-zavuz", account "session", holding the session as compact JSON).
//
// The free functions are the single steps. SessionStore runs the writers that happen while the program
// serves commands (save after a sign-in, clear after a sign-out or an expired token) one at a time on a
// strand of its own, so two overlapping writers can never leave store and memory holding different
// sessions. No lock is held across a credential-store call: the slot's lock is taken only to copy or
// replace the value.
//
// Ownership: SessionStore is built by the start-up next to AppState and lives as long; it holds references
// to the slot and to the credential store, and its strand runs on the runtime's pool. The token never
// appears in a returned text or a log line.
#include <optional>
#include <string>
#include <string_view>

#include "auth/persisted_session.hpp"
#include "platform/credential_store.hpp"
#include "runtime/runtime.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace zz::auth {

using SessionSlot = util::Guarded<std::optional<PersistedSession>>;

inline constexpr std::string_view kCredentialService = "ai.razived.zeru-zavuz";
inline constexpr std::string_view kCredentialAccount = "session";

// The credential-store steps. Errors: "keyring error: {e}" (the entry cannot be opened), "failed to read
// session token: {e}", "failed to save session token: {e}", "failed to clear session token: {e}". A missing
// entry is no error: reading gives none, deleting succeeds. An empty secret reads as none.
[[nodiscard]] Result<std::optional<std::string>> load_session_token(platform::CredentialStore& store);
[[nodiscard]] Result<void> store_session_token(platform::CredentialStore& store, std::string_view text);
[[nodiscard]] Result<void> clear_session_token(platform::CredentialStore& store);

// Readers of the slot; a poisoned slot reads as no session.
[[nodiscard]] std::optional<UserInfo> get_session(SessionSlot& slot);
[[nodiscard]] std::optional<std::string> get_token(SessionSlot& slot);

// The single writers. Store first, memory second: a session that failed to persist is never in use. A
// poisoned slot skips the memory step and still succeeds.
// load_session: an unreadable stored text is no session (dropped without a trace, the entry left alone).
[[nodiscard]] Result<void> load_session(SessionSlot& slot, platform::CredentialStore& store);
[[nodiscard]] Result<void> save_session(SessionSlot& slot, platform::CredentialStore& store,
                                        std::string token, UserInfo user);
// Sign-out's clear: a refused delete keeps the session in memory and fails.
[[nodiscard]] Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store);
// The service refused `token` (401 / "unauthorized"): clears the session only while it still holds that
// token, so a late answer never signs out a newer sign-in. The token is known dead, so memory is cleared
// even when the store refuses the delete (logged at WARN; the next start reads the stale entry, gets a 401
// and clears it again). True when the session was cleared, i.e. when "auth:state" signed_out is due.
[[nodiscard]] bool clear_session_if_token(SessionSlot& slot, platform::CredentialStore& store,
                                          std::string_view token);

class SessionStore {
 public:
  SessionStore(SessionSlot& slot, platform::CredentialStore& store, runtime::Executor strand)
      : slot_(slot), store_(store), strand_(std::move(strand)) {}

  // At set-up, on the main thread, before any command can run.
  [[nodiscard]] Result<void> load() { return load_session(slot_, store_); }

  [[nodiscard]] std::optional<UserInfo> user() { return get_session(slot_); }
  [[nodiscard]] std::optional<std::string> token() { return get_token(slot_); }

  // The writers, one at a time on this store's strand.
  [[nodiscard]] runtime::Task<Result<void>> save(std::string token, UserInfo user);
  [[nodiscard]] runtime::Task<Result<void>> clear();
  [[nodiscard]] runtime::Task<bool> clear_if_token(std::string token);

  [[nodiscard]] SessionSlot& slot() { return slot_; }
  [[nodiscard]] platform::CredentialStore& credential_store() { return store_; }

 private:
  SessionSlot& slot_;
  platform::CredentialStore& store_;
  runtime::Executor strand_;
};

}  // namespace zz::auth
