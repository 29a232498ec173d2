#pragma once
// One job: SessionStore, the threaded owner of the signed-in session while the program runs, in memory (the
// `auth_session` slot of AppState) and in the credential store. It decides when the single steps
// (auth/session_steps.hpp) run, on which thread, in which order and within which bound.
//
// It runs the writers that happen while the program serves commands (the checks before a sign-in and a
// sign-out, save after a sign-in, clear after a sign-out or an expired token) one at a time on a thread of
// its own, so two overlapping writers can never leave store and memory holding different sessions, and a
// writer waiting on the keyring's unlock dialog (at most its bound) holds up no runtime thread. No lock is
// held across a credential-store call: the slot's lock is taken only to copy or replace the value.
//
// The keyring's bound (`keyring_bound`, a few seconds): every read and every writer's keyring work ends
// within it, in all, not per step; only a writer's wait for the unlock dialog does not count (a person is
// answering it). It counts from when the work starts on the store's thread, not from when it was asked: a
// writer asked while a read or another writer runs waits for it first, so behind a read whose keyring does
// not answer it ends within about twice the bound. When it passes the work is cancelled (the token reaches
// the credential store's calls) and fails with "{step}: the keyring did not answer within 5 s", so a keyring
// service that never answers (one that is activatable but never starts, or a frozen one that keeps its
// name) holds nobody for the bus's own time-outs.
//
// The first read: the set-up starts it on the store's thread and does not wait for it, so a keyring
// service that never answers holds up no start. Its bound cancels it, so the thread is free for writers
// afterwards; until it has ended or its bound passed, the sign-in state asked by the page and a hotkey start
// wait for it (first_read_settled), so with a responsive keyring nobody sees a session arrive late. A
// session the read finds after its bound is taken up as a late load (below). A stored text that does not
// read as a session counts as none and stays in the store; a WARN line says why, never with the text.
//
// Rereads: a stored session that was locked or not answered is read again when a hotkey press or a window
// show asks (reload_if_locked); a reread asked while one is in flight shares its outcome, so none waits
// longer than one bound.
//
// A locked keyring: the reads never unlock, so the start never waits on the unlock dialog. The program
// then counts as signed out while the stored entry stays as it is; unlock_in_background asks for the
// dialog and nobody waits for it; when it is unlocked there, or when a later read (reload_if_locked) finds
// the keyring unlocked by other means, the session is loaded and the late-load listener is told. A writer
// that meets a locked keyring waits for the same dialog (one unlock at a time, started if none runs) at
// most `dialog_bound`, then writes again. When the bound passes the writer fails but the dialog stays up:
// answering it later still unlocks, and a locked session loads then. A writer counts from the moment it is
// queued, so a reread never queues behind one (the writer settles the session itself), and an unlock a
// writer waits for loads no old session in the middle of its sign-in.
//
// Ownership: SessionStore is built by the start-up next to AppState and lives as long; it holds references
// to the slot and to the credential store, and owns its threads: "zz-keyring-0" (the first read, the
// writers and the rereads, in order), "zz-keyring-unl" (the unlock, one at a time) and, while a read or a
// writer runs, "zz-keyring-tmo" (its bound, auth/keyring_bound.hpp). Its destructor stops their waits and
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
#include <vector>

#include "auth/session_json.hpp"
#include "auth/session_steps.hpp"
#include "platform/credential_store.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace zz::auth {

// How long a sign-in or sign-out waits for the keyring's unlock dialog.
inline constexpr std::chrono::milliseconds kUnlockDialogBound{120'000};
// How long the keyring's work for one read or one writer may take in all before it is cancelled (a keyring
// service that is activatable but never answers would otherwise hold it for the bus's activation time-out,
// about 25 s, and a frozen one for D-Bus's reply time-out on every call).
inline constexpr std::chrono::milliseconds kKeyringBound{5'000};

class SessionStore {
 public:
  // Told the user of a session that was loaded after the start because its keyring got unlocked (or
  // answered only after the first read's bound); called on one of the store's threads.
  using LateLoad = std::function<void(const UserInfo&)>;
  // Told how the first read ended, once, on the store's thread. `late`: it found a session only after its
  // bound; that session is installed and the late-load listener has been told.
  using LoadDone = std::function<void(const std::expected<void, LoadError>& loaded, bool late)>;

  // `dialog_bound`: how long a writer waits for the keyring's unlock dialog; `keyring_bound`: how long the
  // keyring's work for one read or one writer may take, that wait aside.
  SessionStore(SessionSlot& slot, platform::CredentialStore& store,
               std::chrono::milliseconds dialog_bound = kUnlockDialogBound,
               std::chrono::milliseconds keyring_bound = kKeyringBound);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Set once by the start-up, before the first read.
  void on_late_load(LateLoad listener) { late_load_ = std::move(listener); }

  // At set-up: starts the first read on the store's thread and returns at once. Never raises the unlock
  // dialog; a locked or unanswered entry is remembered (stored_session_unread) for the reloads below.
  void load_in_background(LoadDone done);
  // The same, waiting for its outcome (a late session counts as loaded); for tests and tools.
  [[nodiscard]] std::expected<void, LoadError> load();
  // Returns once the first read has ended or its bound has passed (at once when none is pending).
  [[nodiscard]] runtime::Task<void> first_read_settled();
  [[nodiscard]] bool stored_session_unread() const { return unread_.load(); }

  // After a locked load: asks the keyring for its unlock dialog (unless one is up already) and returns at
  // once. An unlock there loads the session (and tells the listener); a dismissed dialog changes nothing.
  void unlock_in_background();

  // While the first read is pending: waits for it (bounded) and tells whether a session is held then.
  // Otherwise, while the stored session is known to be unread (locked, or not answered in time) and none
  // is held, reads it again without raising the dialog (the keyring may have been unlocked by another
  // program), at most the keyring's bound; true when a session was loaded now (the listener has been
  // told). A reread already in flight is joined: its outcome is this call's. While a writer is queued or
  // running, returns false at once without touching the store.
  [[nodiscard]] runtime::Task<bool> reload_if_locked();

  [[nodiscard]] std::optional<UserInfo> user() { return get_session(slot_); }
  [[nodiscard]] std::optional<std::string> token() { return get_token(slot_); }

  // The writers, one at a time on this store's thread, each within the keyring's bound from its start there
  // (the dialog's wait aside): "failed to save session token: the keyring did not answer within 5 s" (save,
  // ready_to_store), "failed to clear session token: …" (clear, ready_to_clear).
  [[nodiscard]] runtime::Task<Result<void>> save(std::string token, UserInfo user);
  [[nodiscard]] runtime::Task<Result<void>> clear();
  // Before a sign-in sends the code for verification: makes sure the keyring answers and can take the
  // session, unlocking it the way the writers do, so a keyring that cannot store it never leaves a session
  // open at the service. Errors: "keyring error: {e}", "failed to save session token: {e}".
  [[nodiscard]] runtime::Task<Result<void>> ready_to_store();
  // Before a sign-out asks the service to end the session: makes sure the stored entry can be deleted
  // afterwards, unlocking its keyring the way the writers do. Errors: "keyring error: {e}", "failed to
  // clear session token: {e}" (the keyring stayed locked or did not answer).
  [[nodiscard]] runtime::Task<Result<void>> ready_to_clear();
  // The service refused `token`: empties the memory at once while it still holds that token (true: then
  // "auth:state" signed_out is due) and queues the deletion of the stored entry behind the writers; it
  // deletes only while the stored token is still `token` and never raises the dialog (a refusal, a locked
  // keyring or one that does not answer within the bound, is a WARN line; the next start meets the stale
  // entry's 401 and clears it again).
  [[nodiscard]] bool clear_if_token(std::string token);
  // Empties the memory while it still holds `token`; the store is left alone. True when it did.
  [[nodiscard]] bool forget(std::string_view token);

 private:
  struct BoundedRead {
    std::expected<std::optional<std::string>, LoadError> text;
    bool timed_out = false;  // the bound passed before the store answered
  };
  // One writer's keyring work: gets the bound's cancel and the unlock that pauses the bound.
  using WriterWork = std::function<Result<void>(std::stop_token, const UnlockForWrite&)>;

  // On the store's thread: one read of the stored entry, cancelled when keyring_bound_ passes (or the store
  // is destroyed); `at_bound` runs then, on the bound's thread.
  BoundedRead read_bounded(const std::function<void()>& at_bound);
  // On the store's thread: `work` within the keyring's bound, the dialog's wait aside; once the bound has
  // passed its failure is "{failed}: the keyring did not answer within …".
  Result<void> write_bounded(std::string_view failed, const WriterWork& work);
  // Queues `work` as a writer on the store's thread, counted from now.
  runtime::Task<Result<void>> writer(std::function<Result<void>()> work);
  void first_read(const LoadDone& done);
  // Ends the wait of first_read_settled; any thread, once.
  void settle_first_read();
  // Installs a session read after the start unless one is held meanwhile, and tells the listener.
  bool take_up_late(PersistedSession session);
  // On the store's thread: the read while unread; true when it installed a session.
  bool reload_now();
  // Starts a reread unless one is in flight; `waiter`, when given, gets its outcome.
  void request_reread(std::optional<runtime::OneshotSender<bool>> waiter);
  // On the store's thread: one reread, its outcome to every waiter that asked meanwhile.
  void reread();
  // On the store's thread: deletes the stored entry while it holds `token`.
  void delete_if_stored(const std::string& token);
  // Starts the unlock thread unless it runs; with unlock_mutex_ held.
  void start_unlock(std::unique_lock<std::mutex>& held);
  // For a writer on the store's thread: waits for the running (or a new) unlock at most dialog_bound_.
  Result<void> wait_for_unlock();

  SessionSlot& slot_;
  platform::CredentialStore& store_;
  std::chrono::milliseconds dialog_bound_;
  std::chrono::milliseconds keyring_bound_;
  LateLoad late_load_;
  std::atomic<bool> unread_{false};  // the stored session is locked, not answered in time, or not read yet
  std::atomic<int> writers_{0};      // writers queued or running on the store's thread
  std::stop_source stopping_;        // requested by the destructor: ends every wait for the dialog or a read
  // The first read's waiters, guarded by first_mutex_.
  std::mutex first_mutex_;
  bool first_pending_ = false;
  std::vector<runtime::OneshotSender<bool>> first_waiters_;
  // The reread in flight and who waits for it, guarded by reread_mutex_.
  std::mutex reread_mutex_;
  bool rereading_ = false;
  std::vector<runtime::OneshotSender<bool>> reread_waiters_;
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

// The WARN line for a keyring call the bus gave up on, with the bus's text: the credential store hands it
// over (on Linux, as its `BusGaveUp`), and the call then fails as one whose bound passed.
void warn_keyring_bus_gave_up(const std::string& bus_text);

}  // namespace zz::auth
