#include "auth/session_store.hpp"

#include <fmt/format.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <memory>

#include "auth/session_json.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "util/thread_name.hpp"
#include "util/utf8.hpp"

namespace zz::auth {

namespace {

constexpr std::string_view kLogTarget = log::target::kAuthSession;

Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store,
                                                              std::stop_token cancel = {}) {
  auto entry = store.open(kCredentialService, kCredentialAccount, std::move(cancel));
  if (!entry) return fail("keyring error: " + entry.error());
  return entry;
}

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

std::optional<PersistedSession> read_stored(const std::optional<std::string>& stored) {
  // An unreadable entry is simply no session; it stays in the store until the next save or clear.
  if (!stored) return std::nullopt;
  if (auto session = deserialize_persisted_session(*stored)) return std::move(*session);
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

std::expected<std::optional<std::string>, LoadError> load_session_token(platform::CredentialStore& store,
                                                                        std::stop_token cancel) {
  using Kind = platform::CredentialError::Kind;
  auto entry = open_entry(store, std::move(cancel));
  if (!entry) return std::unexpected(LoadError{entry.error()});
  auto secret = (*entry)->read_secret();
  if (!secret) {
    if (secret.error().kind == Kind::NoEntry) return std::optional<std::string>{};
    return std::unexpected(LoadError{"failed to read session token: " + secret.error().description,
                                     secret.error().kind == Kind::Locked});
  }
  if (secret->empty()) return std::optional<std::string>{};
  // The secret is read as text: bytes that are not UTF-8 are a failed read, not an unreadable session.
  if (!util::is_valid_utf8(*secret))
    return std::unexpected(LoadError{"failed to read session token: the stored secret is not UTF-8 text"});
  return std::optional<std::string>(std::move(*secret));
}

namespace {
// Runs one store step; a locked entry is unlocked through `unlock` and the step tried once more.
template <class Step>
auto with_unlock(Step step, const UnlockForWrite& unlock) -> decltype(step()) {
  auto done = step();
  if (done || done.error().kind != platform::CredentialError::Kind::Locked || !unlock) return done;
  if (auto unlocked = unlock(); !unlocked)
    return std::unexpected(
        platform::CredentialError{platform::CredentialError::Kind::Failure, unlocked.error()});
  return step();
}
}  // namespace

Result<void> store_session_token(platform::CredentialStore& store, std::string_view text,
                                 const UnlockForWrite& unlock) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  if (auto w = with_unlock([&] { return (*entry)->write_secret(text); }, unlock); !w)
    return fail("failed to save session token: " + w.error().description);
  return {};
}

Result<void> clear_session_token(platform::CredentialStore& store, const UnlockForWrite& unlock) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  auto d = with_unlock([&] { return (*entry)->delete_secret(); }, unlock);
  if (!d && d.error().kind != platform::CredentialError::Kind::NoEntry)
    return fail("failed to clear session token: " + d.error().description);
  return {};
}

std::optional<UserInfo> get_session(SessionSlot& slot) {
  auto lock = slot.lock();
  if (!lock) return std::nullopt;
  const std::optional<PersistedSession>& session = **lock;
  if (!session) return std::nullopt;
  return session->user;
}

std::optional<std::string> get_token(SessionSlot& slot) {
  auto lock = slot.lock();
  if (!lock) return std::nullopt;
  const std::optional<PersistedSession>& session = **lock;
  if (!session) return std::nullopt;
  return session->token;
}

namespace {
void install(SessionSlot& slot, std::optional<PersistedSession> value) {
  if (auto lock = slot.lock()) **lock = std::move(value);
}
}  // namespace

std::expected<void, LoadError> load_session(SessionSlot& slot, platform::CredentialStore& store) {
  auto text = load_session_token(store);
  if (!text) return std::unexpected(text.error());
  install(slot, read_stored(*text));
  return {};
}

Result<void> save_session(SessionSlot& slot, platform::CredentialStore& store, std::string token,
                          UserInfo user, const UnlockForWrite& unlock) {
  PersistedSession session{std::move(token), std::move(user)};
  auto text = serialize_persisted_session(session);
  if (!text) return fail("session serialize error: " + text.error());
  if (auto stored = store_session_token(store, *text, unlock); !stored) return stored;
  install(slot, std::move(session));
  return {};
}

Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store,
                           const UnlockForWrite& unlock) {
  if (auto cleared = clear_session_token(store, unlock); !cleared) return cleared;
  install(slot, std::nullopt);
  return {};
}

bool clear_session_if_token(SessionSlot& slot, platform::CredentialStore& store, std::string_view token) {
  auto holds = [&](const std::optional<PersistedSession>& session) {
    return session && session->token == token;
  };
  auto holds_token = [&] {
    auto lock = slot.lock();
    return lock && holds(**lock);
  };
  if (!holds_token()) return false;
  // A dead token is not worth the unlock dialog: a locked entry stays until a later start meets the 401.
  if (auto cleared = clear_session_token(store); !cleared)
    log::warn(kLogTarget, "expired session cleared in memory only; the credential store refused: {}",
              cleared.error());
  auto lock = slot.lock();
  if (!lock || !holds(**lock)) return false;
  **lock = std::nullopt;
  return true;
}

SessionStore::SessionStore(SessionSlot& slot, platform::CredentialStore& store,
                           std::chrono::milliseconds dialog_bound, std::chrono::milliseconds read_bound)
    : slot_(slot), store_(store), dialog_bound_(dialog_bound), read_bound_(read_bound) {}

SessionStore::~SessionStore() {
  // Ends the unlock thread's wait for the dialog and a read in progress, so that joining them (and the
  // worker, a member) is quick.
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
  std::stop_source cancel;
  std::stop_callback on_stopping(stopping_.get_token(), [&cancel] { cancel.request_stop(); });
  std::atomic<bool> timed_out{false};
  std::jthread bound([&](const std::stop_token& answered) {
    util::name_this_thread("zz-keyring-tmo");
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    (void)never.wait_for(lock, answered, read_bound_, [] { return false; });
    if (answered.stop_requested()) return;
    timed_out = true;
    if (at_bound) at_bound();
    cancel.request_stop();
  });
  auto text = load_session_token(store_, cancel.get_token());
  bound.request_stop();
  bound.join();
  if (!text && timed_out)
    return {
        std::unexpected(LoadError{
            "failed to read session token: the keyring did not answer " + within(read_bound_), false, true}),
        true};
  return {std::move(text), timed_out.load()};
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
  std::optional<PersistedSession> session = read_stored(*read.text);
  unread_ = false;
  if (read.timed_out && session) {
    // The page and the hotkey have been told nobody is signed in: the session arrives as a late load.
    const bool taken = take_up_late(std::move(*session));
    if (done) done({}, taken);
    return;
  }
  install(slot_, std::move(session));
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
  if (settled) (void)co_await settled->recv_for(read_bound_ + std::chrono::seconds(1));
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
    // long as its own bound says.
    if (result && !stopping_.stop_requested()) asio::post(worker_.executor(), [this] { (void)reload_now(); });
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
  std::optional<PersistedSession> session = read_stored(*read.text);
  if (!session) return false;
  return take_up_late(std::move(*session));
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
  std::function<bool()> work = [this] { return reload_now(); };
  co_return co_await on_strand<bool>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::save(std::string token, UserInfo user) {
  ++writers_;
  std::function<Result<void>()> work = [this, t = std::move(token), u = std::move(user)] {
    WriterCount counted(writers_);
    auto saved = save_session(slot_, store_, t, u, [this] { return wait_for_unlock(); });
    if (saved) unread_ = false;  // the store is unlocked and holds this session now
    return saved;
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::clear() {
  ++writers_;
  std::function<Result<void>()> work = [this] {
    WriterCount counted(writers_);
    auto cleared = clear_session(slot_, store_, [this] { return wait_for_unlock(); });
    if (cleared) unread_ = false;  // nothing is left to load
    return cleared;
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::ready_to_clear() {
  ++writers_;
  std::function<Result<void>()> work = [this]() -> Result<void> {
    WriterCount counted(writers_);
    auto entry = open_entry(store_);
    if (!entry) return std::unexpected(entry.error());
    auto secret = (*entry)->read_secret();
    // Only a locked entry is known to refuse the delete; any other outcome is left to the delete itself.
    if (secret || secret.error().kind != platform::CredentialError::Kind::Locked) return {};
    if (auto unlocked = wait_for_unlock(); !unlocked)
      return fail("failed to clear session token: " + unlocked.error());
    return {};
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(work));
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
  asio::post(worker_.executor(), [this, t = std::move(token)] { delete_if_stored(t); });
  return true;
}

void SessionStore::delete_if_stored(const std::string& token) {
  auto text = load_session_token(store_);
  Result<void> deleted;
  if (!text) {
    deleted = fail(text.error().text);
  } else {
    std::optional<PersistedSession> stored = read_stored(*text);
    // A writer ahead of this one stored a newer session, or nothing is stored: nothing to delete.
    if (!stored || stored->token != token) return;
    // A dead token is not worth the unlock dialog: a locked entry stays until a later start meets the 401.
    deleted = clear_session_token(store_);
  }
  if (!deleted)
    log::warn(kLogTarget, "expired session cleared in memory only; the credential store refused: {}",
              deleted.error());
}

}  // namespace zz::auth
