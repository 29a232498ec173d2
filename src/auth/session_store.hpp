#pragma once
// The signed-in session: in memory (the `auth_session` slot of AppState) and in the credential store (one
// entry, service "ai.razived.zeru-zavuz", account "session", holding the session as compact JSON).
//
// The free functions are the single steps. SessionStore runs the writers that happen while the program
// serves commands (save after a sign-in, clear after a sign-out or an expired token) one at a time on a
// thread of its own, so two overlapping writers can never leave store and memory holding different
// sessions, and a writer waiting on the keyring's unlock dialog (at most its bound) holds up no runtime
// thread. No lock is held across a credential-store call: the slot's lock is taken only to copy or replace
// the value.
//
// A locked keyring: the load at set-up reads without unlocking, so the start never waits on the unlock
// dialog. The program then counts as signed out while the stored entry stays as it is; unlock_in_background
// asks for the dialog and nobody waits for it; when it is unlocked there, or when a later read
// (reload_if_locked) finds the keyring unlocked by other means, the session is loaded and the late-load
// listener is told. A writer that meets a locked keyring waits for the same dialog (one unlock at a time,
// started if none runs) at most `dialog_bound`, then writes again. When the bound passes the writer fails
// but the dialog stays up: answering it later still unlocks, and a locked session loads then.
//
// Ownership: SessionStore is built by the start-up next to AppState and lives as long; it holds references
// to the slot and to the credential store, and owns two threads: "zz-keyring-0" (the writers and the
// reloads, in order) and "zz-keyring-unl" (the unlock, one at a time). Its destructor stops their waits and
// joins them. The token never appears in a returned text or a log line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "auth/persisted_session.hpp"
#include "platform/credential_store.hpp"
#include "runtime/runtime.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace zz::auth {

using SessionSlot = util::Guarded<std::optional<PersistedSession>>;

inline constexpr std::string_view kCredentialService = "ai.razived.zeru-zavuz";
inline constexpr std::string_view kCredentialAccount = "session";

// How long a sign-in or sign-out waits for the keyring's unlock dialog.
inline constexpr std::chrono::milliseconds kUnlockDialogBound{120'000};

// Unlocks the keyring for a writer that found it locked; the error describes why it stayed locked.
using UnlockForWrite = std::function<Result<void>()>;

// A failed read of the stored session.
struct LoadError {
  std::string text;     // "keyring error: {e}" or "failed to read session token: {e}"
  bool locked = false;  // the entry is in a locked keyring: nothing was read and nothing changed
};

// The credential-store steps. Errors: "keyring error: {e}" (the entry cannot be opened), "failed to read
// session token: {e}", "failed to save session token: {e}", "failed to clear session token: {e}". A missing
// entry is no error: reading gives none, deleting succeeds. An empty secret reads as none. None of them
// raises the unlock dialog: storing and clearing a locked entry call `unlock` (when given) and try once
// more; without it, or when it fails, the locked keyring is their failure.
[[nodiscard]] std::expected<std::optional<std::string>, LoadError> load_session_token(
    platform::CredentialStore& store);
[[nodiscard]] Result<void> store_session_token(platform::CredentialStore& store, std::string_view text,
                                               const UnlockForWrite& unlock = {});
[[nodiscard]] Result<void> clear_session_token(platform::CredentialStore& store,
                                               const UnlockForWrite& unlock = {});

// Readers of the slot; a poisoned slot reads as no session.
[[nodiscard]] std::optional<UserInfo> get_session(SessionSlot& slot);
[[nodiscard]] std::optional<std::string> get_token(SessionSlot& slot);

// The single writers. Store first, memory second: a session that failed to persist is never in use. A
// poisoned slot skips the memory step and still succeeds.
// load_session: an unreadable stored text is no session (dropped without a trace, the entry left alone); a
// failed read, a locked keyring included, leaves the slot alone.
[[nodiscard]] std::expected<void, LoadError> load_session(SessionSlot& slot,
                                                          platform::CredentialStore& store);
[[nodiscard]] Result<void> save_session(SessionSlot& slot, platform::CredentialStore& store,
                                        std::string token, UserInfo user, const UnlockForWrite& unlock = {});
// Sign-out's clear: a refused delete keeps the session in memory and fails.
[[nodiscard]] Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store,
                                         const UnlockForWrite& unlock = {});
// The service refused `token` (401 / "unauthorized"): clears the session only while it still holds that
// token, so a late answer never signs out a newer sign-in. The token is known dead, so memory is cleared
// even when the store refuses the delete, a locked keyring included (logged at WARN; the next start reads
// the stale entry, gets a 401 and clears it again). True when the session was cleared, i.e. when
// "auth:state" signed_out is due.
[[nodiscard]] bool clear_session_if_token(SessionSlot& slot, platform::CredentialStore& store,
                                          std::string_view token);

class SessionStore {
 public:
  // Told the user of a session that was loaded after the start because its keyring got unlocked; called on
  // one of the store's threads.
  using LateLoad = std::function<void(const UserInfo&)>;

  // `dialog_bound`: how long save and clear wait for the keyring's unlock dialog.
  SessionStore(SessionSlot& slot, platform::CredentialStore& store,
               std::chrono::milliseconds dialog_bound = kUnlockDialogBound);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Set once by the start-up, before load.
  void on_late_load(LateLoad listener) { late_load_ = std::move(listener); }

  // At set-up, on the main thread, before any command can run. Never raises the unlock dialog; a locked
  // entry is remembered (stored_session_locked) for the reloads below.
  [[nodiscard]] std::expected<void, LoadError> load();
  [[nodiscard]] bool stored_session_locked() const { return locked_.load(); }

  // After a locked load: asks the keyring for its unlock dialog (unless one is up already) and returns at
  // once. An unlock there loads the session (and tells the listener); a dismissed dialog changes nothing.
  void unlock_in_background();

  // While the stored session is known to be locked and none is held, reads it again without raising the
  // dialog (the keyring may have been unlocked by another program); true when a session was loaded now (the
  // listener has been told). Otherwise, and while a sign-in or sign-out waits for the dialog, returns at once
  // without touching the store.
  [[nodiscard]] runtime::Task<bool> reload_if_locked();

  [[nodiscard]] std::optional<UserInfo> user() { return get_session(slot_); }
  [[nodiscard]] std::optional<std::string> token() { return get_token(slot_); }

  // The writers, one at a time on this store's thread.
  [[nodiscard]] runtime::Task<Result<void>> save(std::string token, UserInfo user);
  [[nodiscard]] runtime::Task<Result<void>> clear();
  [[nodiscard]] runtime::Task<bool> clear_if_token(std::string token);

  [[nodiscard]] SessionSlot& slot() { return slot_; }
  [[nodiscard]] platform::CredentialStore& credential_store() { return store_; }

 private:
  // On the store's thread: the read while locked; true when it installed a session.
  bool reload_now();
  // Starts the unlock thread unless it runs; with unlock_mutex_ held.
  void start_unlock(std::unique_lock<std::mutex>& held);
  // For a writer on the store's thread: waits for the running (or a new) unlock at most dialog_bound_.
  Result<void> wait_for_unlock();

  SessionSlot& slot_;
  platform::CredentialStore& store_;
  std::chrono::milliseconds dialog_bound_;
  LateLoad late_load_;
  std::atomic<bool> locked_{false};      // the stored session was last seen in a locked keyring
  std::atomic<int> writers_waiting_{0};  // writers waiting for the unlock on the store's thread
  std::stop_source stopping_;            // requested by the destructor: ends every wait for the dialog
  runtime::Runtime worker_{1, "zz-keyring"};
  // The unlock: started by set-up or by a writer, one at a time; the members below are guarded by the
  // mutex, and unlocked_ is notified when a round ends.
  std::mutex unlock_mutex_;
  std::condition_variable_any unlocked_;
  bool unlocking_ = false;
  std::uint64_t unlock_rounds_ = 0;  // finished rounds
  Result<void> last_unlock_;
  std::jthread unlocker_;
};

}  // namespace zz::auth
