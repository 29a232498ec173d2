#pragma once
// One job: the session's single steps, each run on its caller's thread and ended there: the credential
// store's entry (service "ai.razived.zeru-zavuz", account "session", holding the session as compact JSON:
// read, store, delete, and the checks before a sign-in and a sign-out) and the memory slot (the
// `auth_session` slot of AppState: read, replace). They start no thread and take no lock but the slot's, only
// to copy or replace the value, never across a credential-store call. When they run, in which order and
// within which bound is the session store's (auth/session_store.hpp). The token never appears in a returned
// text.
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/session_json.hpp"
#include "platform/credential_store.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace zz::auth {

using SessionSlot = util::Guarded<std::optional<PersistedSession>>;

inline constexpr std::string_view kCredentialService = "ai.razived.zeru-zavuz";
inline constexpr std::string_view kCredentialAccount = "session";

// Unlocks the keyring for a writer that found it locked; the error describes why it stayed locked.
using UnlockForWrite = std::function<Result<void>()>;

// The head of each step's failure text, "{head}: {e}".
inline constexpr std::string_view kReadFailed = "failed to read session token";
inline constexpr std::string_view kSaveFailed = "failed to save session token";
inline constexpr std::string_view kClearFailed = "failed to clear session token";

// A failed read of the stored session.
struct LoadError {
  std::string text;         // "keyring error: {e}" or "failed to read session token: {e}"
  bool locked = false;      // the entry is in a locked keyring: nothing was read and nothing changed
  bool unanswered = false;  // the keyring gave no answer within the read's bound: nothing is known
};

// The credential-store steps. Errors: "keyring error: {e}" (the entry cannot be opened), "failed to read
// session token: {e}", "failed to save session token: {e}", "failed to clear session token: {e}". A missing
// entry is no error: reading gives none, deleting succeeds. An empty secret reads as none. None of them
// raises the unlock dialog: storing and clearing a locked entry call `unlock` (when given) and try once
// more; without it, or when it fails, the locked keyring is their failure. A stop requested on `cancel`
// ends every call to the store (the caller's bound).
[[nodiscard]] std::expected<std::optional<std::string>, LoadError> load_session_token(
    platform::CredentialStore& store, std::stop_token cancel = {});
[[nodiscard]] Result<void> store_session_token(platform::CredentialStore& store, std::string_view text,
                                               const UnlockForWrite& unlock = {},
                                               std::stop_token cancel = {});
[[nodiscard]] Result<void> clear_session_token(platform::CredentialStore& store,
                                               const UnlockForWrite& unlock = {},
                                               std::stop_token cancel = {});

// Readers of the slot; a poisoned slot reads as no session.
[[nodiscard]] std::optional<UserInfo> get_session(SessionSlot& slot);
[[nodiscard]] std::optional<std::string> get_token(SessionSlot& slot);
// Replaces the slot's content (also with no session); a poisoned slot is left as it is.
void install_session(SessionSlot& slot, std::optional<PersistedSession> value);

// The checks before a sign-in and a sign-out, which must not leave a session at the service that the
// keyring cannot store or forget: the keyring answers and can take a session (check_storable: neither the
// entry nor the keyring a new one goes to is locked) or can delete the stored one (check_deletable: it is not
// locked; other failures are left to the delete), a locked keyring unlocked through `unlock`. Errors:
// "keyring error: {e}", "failed to save session token: {e}" and "failed to clear session token: {e}"
// respectively.
[[nodiscard]] Result<void> check_storable(platform::CredentialStore& store, const UnlockForWrite& unlock,
                                          const std::stop_token& cancel = {});
[[nodiscard]] Result<void> check_deletable(platform::CredentialStore& store, const UnlockForWrite& unlock,
                                           const std::stop_token& cancel = {});

// The single writers. Store first, memory second: a session that failed to persist is never in use. A
// poisoned slot skips the memory step and still succeeds.
[[nodiscard]] Result<void> save_session(SessionSlot& slot, platform::CredentialStore& store,
                                        std::string token, UserInfo user, const UnlockForWrite& unlock = {},
                                        std::stop_token cancel = {});
// Sign-out's clear: a refused delete keeps the session in memory and fails.
[[nodiscard]] Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store,
                                         const UnlockForWrite& unlock = {}, std::stop_token cancel = {});

}  // namespace zz::auth
