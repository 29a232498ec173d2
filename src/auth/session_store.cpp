#include "auth/session_store.hpp"

#include <fmt/format.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>

#include "auth/session_json.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "util/thread_name.hpp"
#include "util/utf8.hpp"

namespace zz::auth {

namespace {

constexpr std::string_view kLogTarget = log::target::kAuthSession;

Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store) {
  auto entry = store.open(kCredentialService, kCredentialAccount);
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

}  // namespace

std::expected<std::optional<std::string>, LoadError> load_session_token(platform::CredentialStore& store) {
  using Kind = platform::CredentialError::Kind;
  auto entry = open_entry(store);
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
  std::optional<PersistedSession> value;
  if (const std::optional<std::string>& stored = *text) {
    // An unreadable entry is simply no session; it stays in the store until the next save or clear.
    if (auto session = deserialize_persisted_session(*stored)) value = std::move(*session);
  }
  install(slot, std::move(value));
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
                           std::chrono::milliseconds dialog_bound)
    : slot_(slot), store_(store), dialog_bound_(dialog_bound) {}

SessionStore::~SessionStore() {
  // Ends the unlock thread's wait for the dialog, so that joining it (and the worker, a member) is quick.
  stopping_.request_stop();
  std::jthread unlocker;
  {
    std::lock_guard lock(unlock_mutex_);
    unlocker = std::move(unlocker_);
  }
  if (unlocker.joinable()) unlocker.join();
  worker_.shutdown();  // before the members a writer waiting for the unlock still uses are gone
}

std::expected<void, LoadError> SessionStore::load() {
  auto loaded = load_session(slot_, store_);
  locked_ = !loaded && loaded.error().locked;
  return loaded;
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
    } else if (auto unlocked = (*entry)->unlock({std::nullopt, stopping_.get_token()}); !unlocked) {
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
  ++writers_waiting_;
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{writers_waiting_};
  std::unique_lock lock(unlock_mutex_);
  start_unlock(lock);
  const std::uint64_t round = unlock_rounds_;
  const bool ended =
      unlocked_.wait_for(lock, stopping_.get_token(), dialog_bound_, [&] { return unlock_rounds_ != round; });
  if (!ended) {
    if (stopping_.stop_requested()) return fail("the keyring unlock was abandoned");
    const auto ms = dialog_bound_.count();
    return fail(ms % 1000 == 0
                    ? fmt::format("the keyring's unlock dialog got no answer within {} s", ms / 1000)
                    : fmt::format("the keyring's unlock dialog got no answer within {} ms", ms));
  }
  return last_unlock_;
}

bool SessionStore::reload_now() {
  if (!locked_) return false;
  if (get_token(slot_)) {
    locked_ = false;  // a sign-in meanwhile: its session is the one in the store now
    return false;
  }
  auto text = load_session_token(store_);
  if (!text) return false;  // still locked, or the store failed this time: a later reload tries again
  locked_ = false;
  std::optional<PersistedSession> session;
  if (const std::optional<std::string>& stored = *text) {
    if (auto parsed = deserialize_persisted_session(*stored)) session = std::move(*parsed);
  }
  if (!session) return false;
  const UserInfo user = session->user;
  {
    auto lock = slot_.lock();
    if (!lock || **lock) return false;
    **lock = std::move(session);
  }
  if (late_load_) late_load_(user);
  return true;
}

runtime::Task<bool> SessionStore::reload_if_locked() {
  // A writer waiting on the dialog holds the store's thread; it settles the session itself, and a hotkey
  // start must not wait behind it.
  if (!locked_ || writers_waiting_ > 0) co_return false;
  std::function<bool()> work = [this] { return reload_now(); };
  co_return co_await on_strand<bool>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::save(std::string token, UserInfo user) {
  std::function<Result<void>()> work = [this, t = std::move(token), u = std::move(user)] {
    auto saved = save_session(slot_, store_, t, u, [this] { return wait_for_unlock(); });
    if (saved) locked_ = false;  // the store is unlocked and holds this session now
    return saved;
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::clear() {
  std::function<Result<void>()> work = [this] {
    auto cleared = clear_session(slot_, store_, [this] { return wait_for_unlock(); });
    if (cleared) locked_ = false;  // nothing is left to load
    return cleared;
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(work));
}

runtime::Task<bool> SessionStore::clear_if_token(std::string token) {
  std::function<bool()> work = [this, t = std::move(token)] {
    return clear_session_if_token(slot_, store_, t);
  };
  co_return co_await on_strand<bool>(worker_.executor(), std::move(work));
}

}  // namespace zz::auth
