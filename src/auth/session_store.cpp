#include "auth/session_store.hpp"

#include <fmt/format.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <memory>

#include "auth/keyring_bound.hpp"
#include "auth/session_json.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "util/thread_name.hpp"

namespace zz::auth {

namespace {

constexpr std::string_view kLogTarget = log::target::kAuthSession;

// Runs `work` (blocking, no waits inside) on `strand` and resumes the awaiting task with its result on the
// task's own executor. Not a coroutine itself: the work travels in plain handlers.
template <class R>
auto on_strand(runtime::Executor strand, std::function<R()> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [strand](auto handler, std::function<R()> w) {
        asio::post(strand, [h = std::move(handler), w = std::move(w)]() mutable {
          R result = w();
          auto ex = asio::get_associated_executor(h);
          asio::post(ex, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
        });
      },
      asio::use_awaitable, std::move(work));
}

// "within 5 s" / "within 300 ms".
std::string within(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  return ms % 1000 == 0 ? fmt::format("within {} s", ms / 1000) : fmt::format("within {} ms", ms);
}

// The failure of a step whose keyring did not answer within the bound.
std::string unanswered(std::string_view failed, std::chrono::milliseconds bound) {
  return fmt::format("{}: the keyring did not answer {}", failed, within(bound));
}

enum class Damage { kWarn, kQuiet };

// An unreadable entry is no session; it stays in the store until the next save or clear. Why it did not
// read is worth a WARN line (never with the text, which may hold the token): left alone, it keeps the user
// signed out at every start.
std::optional<PersistedSession> read_stored(const std::optional<std::string>& stored, Damage damage) {
  if (!stored) return std::nullopt;
  auto session = deserialize_persisted_session(*stored);
  if (session) return std::move(*session);
  if (damage == Damage::kWarn)
    log::warn(kLogTarget, "the stored session could not be read ({}); signed out, the entry is left as it is",
              session.error());
  return std::nullopt;
}

// Counts a writer from its queueing to its end.
struct WriterCount {
  explicit WriterCount(std::atomic<int>& n) : n_(n) {}
  ~WriterCount() { --n_; }
  WriterCount(const WriterCount&) = delete;
  WriterCount& operator=(const WriterCount&) = delete;

 private:
  std::atomic<int>& n_;
};

}  // namespace

SessionStore::SessionStore(SessionSlot& slot, platform::CredentialStore& store,
                           std::chrono::milliseconds dialog_bound, std::chrono::milliseconds keyring_bound)
    : slot_(slot), store_(store), dialog_bound_(dialog_bound), keyring_bound_(keyring_bound) {}

SessionStore::~SessionStore() {
  // Ends the unlock thread's wait for the dialog and the keyring work in progress, so that joining them
  // (and the worker, a member) is quick.
  stopping_.request_stop();
  std::jthread unlocker;
  {
    std::lock_guard lock(unlock_mutex_);
    unlocker = std::move(unlocker_);
  }
  if (unlocker.joinable()) unlocker.join();
  worker_.shutdown();  // before the members a writer waiting for the unlock still uses are gone
  settle_first_read();
}

SessionStore::BoundedRead SessionStore::read_bounded(const std::function<void()>& at_bound) {
  KeyringBound bound(keyring_bound_, stopping_.get_token(), at_bound);
  auto text = load_session_token(store_, bound.token());
  const bool timed_out = bound.finish();
  if (!text && timed_out)
    return {std::unexpected(LoadError{.text = unanswered(kReadFailed, keyring_bound_), .unanswered = true}),
            true};
  return {std::move(text), timed_out};
}

Result<void> SessionStore::write_bounded(std::string_view failed, const WriterWork& work) {
  KeyringBound bound(keyring_bound_, stopping_.get_token());
  // A person answers the dialog: its wait is not the keyring's.
  const UnlockForWrite unlock = [this, &bound] {
    bound.pause();
    auto unlocked = wait_for_unlock();
    bound.resume();
    return unlocked;
  };
  auto done = work(bound.token(), unlock);
  if (bound.finish() && !done) return fail(unanswered(failed, keyring_bound_));
  return done;
}

runtime::Task<Result<void>> SessionStore::writer(std::function<Result<void>()> work) {
  ++writers_;
  std::function<Result<void>()> counted = [this, work = std::move(work)] {
    WriterCount count(writers_);
    return work();
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(counted));
}

void SessionStore::load_in_background(LoadDone done) {
  {
    std::lock_guard lock(first_mutex_);
    first_pending_ = true;
  }
  unread_ = true;
  asio::post(worker_.executor(), [this, done = std::move(done)] { first_read(done); });
}

void SessionStore::first_read(const LoadDone& done) {
  auto read = read_bounded([this] { settle_first_read(); });
  if (!read.text) {
    unread_ = read.text.error().locked || read.text.error().unanswered;
    if (done) done(std::unexpected(read.text.error()), false);
    settle_first_read();
    return;
  }
  std::optional<PersistedSession> session = read_stored(*read.text, Damage::kWarn);
  unread_ = false;
  if (read.timed_out && session) {
    // The page and the hotkey have been told nobody is signed in: the session arrives as a late load.
    const bool taken = take_up_late(std::move(*session));
    if (done) done({}, taken);
    return;
  }
  install_session(slot_, std::move(session));
  // Told before the waiters go on, so the outcome's log line comes before anything they do.
  if (done) done({}, false);
  settle_first_read();
}

std::expected<void, LoadError> SessionStore::load() {
  auto outcome = std::make_shared<std::promise<std::expected<void, LoadError>>>();
  auto future = outcome->get_future();
  load_in_background(
      [outcome](const std::expected<void, LoadError>& loaded, bool) { outcome->set_value(loaded); });
  return future.get();
}

void SessionStore::settle_first_read() {
  std::vector<runtime::OneshotSender<bool>> waiting;
  {
    std::lock_guard lock(first_mutex_);
    if (!first_pending_) return;
    first_pending_ = false;
    waiting.swap(first_waiters_);
  }
  for (auto& waiter : waiting) (void)waiter.send(true);
}

runtime::Task<void> SessionStore::first_read_settled() {
  std::optional<runtime::OneshotReceiver<bool>> settled;
  {
    std::lock_guard lock(first_mutex_);
    if (first_pending_) {
      auto [tx, rx] = runtime::oneshot<bool>();
      first_waiters_.push_back(std::move(tx));
      settled.emplace(std::move(rx));
    }
  }
  // The read's own bound settles it; the margin only covers a bound thread that is slow to run.
  if (settled) (void)co_await settled->recv_for(keyring_bound_ + std::chrono::seconds(1));
}

void SessionStore::unlock_in_background() {
  std::unique_lock lock(unlock_mutex_);
  start_unlock(lock);
}

void SessionStore::start_unlock(std::unique_lock<std::mutex>& held) {
  if (unlocking_ || stopping_.stop_requested()) return;
  // A finished round's thread has nothing left to do but return.
  if (unlocker_.joinable()) unlocker_.join();
  unlocking_ = true;
  (void)held;
  unlocker_ = std::jthread([this] {
    util::name_this_thread("zz-keyring-unl");
    Result<void> result;
    if (auto entry = store_.open(kCredentialService, kCredentialAccount); !entry) {
      result = fail(entry.error());
    } else if (auto unlocked = (*entry)->unlock({stopping_.get_token()}); !unlocked) {
      result = fail(unlocked.error().description);
    }
    // No bound here: the dialog stays as long as the user leaves it, and a writer waits for it only as
    // long as its own bound says. A writer waiting for this unlock settles the session itself: a locked
    // session loaded now would show up in the middle of its sign-in.
    if (result && !stopping_.stop_requested() && writers_ == 0) request_reread(std::nullopt);
    {
      std::lock_guard lock(unlock_mutex_);
      last_unlock_ = std::move(result);
      unlocking_ = false;
      ++unlock_rounds_;
    }
    unlocked_.notify_all();
  });
}

Result<void> SessionStore::wait_for_unlock() {
  std::unique_lock lock(unlock_mutex_);
  start_unlock(lock);
  const std::uint64_t round = unlock_rounds_;
  const bool ended =
      unlocked_.wait_for(lock, stopping_.get_token(), dialog_bound_, [&] { return unlock_rounds_ != round; });
  if (!ended) {
    if (stopping_.stop_requested()) return fail("the keyring unlock was abandoned");
    return fail("the keyring's unlock dialog got no answer " + within(dialog_bound_));
  }
  return last_unlock_;
}

bool SessionStore::take_up_late(PersistedSession session) {
  const UserInfo user = session.user;
  {
    auto lock = slot_.lock();
    if (!lock || **lock) return false;  // a sign-in meanwhile: its session stands
    **lock = std::move(session);
  }
  if (late_load_) late_load_(user);
  return true;
}

bool SessionStore::reload_now() {
  if (!unread_) return false;
  if (get_token(slot_)) {
    unread_ = false;  // a sign-in meanwhile: its session is the one in the store now
    return false;
  }
  auto read = read_bounded({});
  if (!read.text) return false;  // still locked, no answer, or the store failed: a later reload tries again
  unread_ = false;
  std::optional<PersistedSession> session = read_stored(*read.text, Damage::kWarn);
  if (!session) return false;
  return take_up_late(std::move(*session));
}

void SessionStore::request_reread(std::optional<runtime::OneshotSender<bool>> waiter) {
  bool start = false;
  {
    std::lock_guard lock(reread_mutex_);
    if (waiter) reread_waiters_.push_back(std::move(*waiter));
    if (!rereading_) rereading_ = start = true;
  }
  if (start) asio::post(worker_.executor(), [this] { reread(); });
}

void SessionStore::reread() {
  const bool loaded = reload_now();
  std::vector<runtime::OneshotSender<bool>> waiting;
  {
    std::lock_guard lock(reread_mutex_);
    rereading_ = false;
    waiting.swap(reread_waiters_);
  }
  for (auto& waiter : waiting) (void)waiter.send(loaded);
}

runtime::Task<bool> SessionStore::reload_if_locked() {
  bool pending = false;
  {
    std::lock_guard lock(first_mutex_);
    pending = first_pending_;
  }
  if (pending) {
    co_await first_read_settled();
    co_return get_token(slot_).has_value();
  }
  // A queued or running writer settles the session itself, and a hotkey start must not wait behind it
  // (it may be about to wait on the unlock dialog).
  if (!unread_ || writers_ > 0) co_return false;
  auto [tx, rx] = runtime::oneshot<bool>();
  request_reread(std::move(tx));
  auto loaded = co_await rx.recv();
  co_return loaded.value_or(false);
}

runtime::Task<Result<void>> SessionStore::save(std::string token, UserInfo user) {
  return writer([this, t = std::move(token), u = std::move(user)] {
    auto saved = write_bounded(kSaveFailed, [&](std::stop_token cancel, const UnlockForWrite& unlock) {
      return save_session(slot_, store_, t, u, unlock, std::move(cancel));
    });
    if (saved) unread_ = false;  // the store is unlocked and holds this session now
    return saved;
  });
}

runtime::Task<Result<void>> SessionStore::clear() {
  return writer([this] {
    auto cleared = write_bounded(kClearFailed, [&](std::stop_token cancel, const UnlockForWrite& unlock) {
      return clear_session(slot_, store_, unlock, std::move(cancel));
    });
    if (cleared) unread_ = false;  // nothing is left to load
    return cleared;
  });
}

runtime::Task<Result<void>> SessionStore::ready_to_store() {
  return writer([this] {
    return write_bounded(kSaveFailed, [this](const std::stop_token& cancel, const UnlockForWrite& unlock) {
      return check_storable(store_, unlock, cancel);
    });
  });
}

runtime::Task<Result<void>> SessionStore::ready_to_clear() {
  return writer([this] {
    return write_bounded(kClearFailed, [this](const std::stop_token& cancel, const UnlockForWrite& unlock) {
      return check_deletable(store_, unlock, cancel);
    });
  });
}

bool SessionStore::forget(std::string_view token) {
  auto lock = slot_.lock();
  if (!lock) return false;
  auto& session = **lock;
  if (!session.has_value() || session->token != token) return false;
  session.reset();
  return true;
}

bool SessionStore::clear_if_token(std::string token) {
  if (!forget(token)) return false;
  ++writers_;
  asio::post(worker_.executor(), [this, t = std::move(token)] {
    WriterCount count(writers_);
    delete_if_stored(t);
  });
  return true;
}

void SessionStore::delete_if_stored(const std::string& token) {
  KeyringBound bound(keyring_bound_, stopping_.get_token());
  Result<void> deleted;
  if (auto text = load_session_token(store_, bound.token()); !text) {
    deleted = fail(text.error().text);
  } else {
    std::optional<PersistedSession> stored = read_stored(*text, Damage::kQuiet);
    // A writer ahead of this one stored a newer session, or nothing is stored: nothing to delete.
    if (!stored || stored->token != token) return;
    // A dead token is not worth the unlock dialog: a locked entry stays until a later start meets the 401.
    deleted = clear_session_token(store_, {}, bound.token());
  }
  if (!deleted && bound.finish()) deleted = fail(unanswered(kClearFailed, keyring_bound_));
  if (!deleted)
    log::warn(kLogTarget, "expired session cleared in memory only; the credential store refused: {}",
              deleted.error());
}

void warn_keyring_bus_gave_up(const std::string& bus_text) {
  log::warn(kLogTarget, "the bus gave up on the Secret Service, counted as a keyring that did not answer: {}",
            bus_text);
}

}  // namespace zz::auth
