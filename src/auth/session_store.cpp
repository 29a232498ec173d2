#include "auth/session_store.hpp"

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

Result<void> store_session_token(platform::CredentialStore& store, std::string_view text,
                                 const platform::PromptWait& wait) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  if (auto w = (*entry)->write_secret(text, wait); !w)
    return fail("failed to save session token: " + w.error().description);
  return {};
}

Result<void> clear_session_token(platform::CredentialStore& store, const platform::PromptWait& wait) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  auto d = (*entry)->delete_secret(wait);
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
                          UserInfo user, const platform::PromptWait& wait) {
  PersistedSession session{std::move(token), std::move(user)};
  auto text = serialize_persisted_session(session);
  if (!text) return fail("session serialize error: " + text.error());
  if (auto stored = store_session_token(store, *text, wait); !stored) return stored;
  install(slot, std::move(session));
  return {};
}

Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store,
                           const platform::PromptWait& wait) {
  if (auto cleared = clear_session_token(store, wait); !cleared) return cleared;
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
  if (auto cleared = clear_session_token(store, platform::kNoDialog); !cleared)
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
  // Dismisses the dialogs the threads may wait on, so that joining them (members, in reverse) is quick.
  stopping_.request_stop();
  std::lock_guard lock(unlocker_mutex_);
  if (unlocker_.joinable()) unlocker_.join();
}

std::expected<void, LoadError> SessionStore::load() {
  auto loaded = load_session(slot_, store_);
  locked_ = !loaded && loaded.error().locked;
  return loaded;
}

void SessionStore::unlock_in_background() {
  std::lock_guard lock(unlocker_mutex_);
  if (unlocker_.joinable()) return;  // one dialog at a time
  unlocker_ = std::jthread([this] {
    util::name_this_thread("zz-keyring-unl");
    auto entry = store_.open(kCredentialService, kCredentialAccount);
    if (!entry) return;
    // No bound: the dialog stays as long as the user leaves it; only the destructor dismisses it.
    const platform::PromptWait wait{std::nullopt, stopping_.get_token()};
    if (auto unlocked = (*entry)->unlock(wait); !unlocked || stopping_.stop_requested()) return;
    asio::post(worker_.executor(), [this] { (void)reload_now(); });
  });
}

bool SessionStore::reload_now() {
  if (!locked_) return false;
  if (get_token(slot_)) {
    locked_ = false;  // a sign-in meanwhile: its session is the one in the store now
    return false;
  }
  auto text = load_session_token(store_);
  if (!text) {
    if (!text.error().locked) locked_ = false;
    return false;
  }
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
  if (!locked_) co_return false;
  std::function<bool()> work = [this] { return reload_now(); };
  co_return co_await on_strand<bool>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::save(std::string token, UserInfo user) {
  std::function<Result<void>()> work = [this, t = std::move(token), u = std::move(user)] {
    auto saved = save_session(slot_, store_, t, u, dialog_wait());
    if (saved) locked_ = false;  // the store is unlocked and holds this session now
    return saved;
  };
  co_return co_await on_strand<Result<void>>(worker_.executor(), std::move(work));
}

runtime::Task<Result<void>> SessionStore::clear() {
  std::function<Result<void>()> work = [this] {
    auto cleared = clear_session(slot_, store_, dialog_wait());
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
