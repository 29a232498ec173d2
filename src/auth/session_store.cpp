#include "auth/session_store.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>

#include "auth/session_json.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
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

Result<std::optional<std::string>> load_session_token(platform::CredentialStore& store) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  auto secret = (*entry)->read_secret();
  if (!secret) {
    if (secret.error().kind == platform::CredentialError::Kind::NoEntry) return std::optional<std::string>{};
    return fail("failed to read session token: " + secret.error().description);
  }
  if (secret->empty()) return std::optional<std::string>{};
  // The secret is read as text: bytes that are not UTF-8 are a failed read, not an unreadable session.
  if (!util::is_valid_utf8(*secret))
    return fail("failed to read session token: the stored secret is not UTF-8 text");
  return std::optional<std::string>(std::move(*secret));
}

Result<void> store_session_token(platform::CredentialStore& store, std::string_view text) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  if (auto w = (*entry)->write_secret(text); !w)
    return fail("failed to save session token: " + w.error().description);
  return {};
}

Result<void> clear_session_token(platform::CredentialStore& store) {
  auto entry = open_entry(store);
  if (!entry) return std::unexpected(entry.error());
  auto d = (*entry)->delete_secret();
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

Result<void> load_session(SessionSlot& slot, platform::CredentialStore& store) {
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
                          UserInfo user) {
  PersistedSession session{std::move(token), std::move(user)};
  auto text = serialize_persisted_session(session);
  if (!text) return fail("session serialize error: " + text.error());
  if (auto stored = store_session_token(store, *text); !stored) return stored;
  install(slot, std::move(session));
  return {};
}

Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store) {
  if (auto cleared = clear_session_token(store); !cleared) return cleared;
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
  if (auto cleared = clear_session_token(store); !cleared)
    log::warn(kLogTarget, "expired session cleared in memory only; the credential store refused: {}",
              cleared.error());
  auto lock = slot.lock();
  if (!lock || !holds(**lock)) return false;
  **lock = std::nullopt;
  return true;
}

runtime::Task<Result<void>> SessionStore::save(std::string token, UserInfo user) {
  std::function<Result<void>()> work = [this, t = std::move(token), u = std::move(user)] {
    return save_session(slot_, store_, t, u);
  };
  co_return co_await on_strand<Result<void>>(strand_, std::move(work));
}

runtime::Task<Result<void>> SessionStore::clear() {
  std::function<Result<void>()> work = [this] { return clear_session(slot_, store_); };
  co_return co_await on_strand<Result<void>>(strand_, std::move(work));
}

runtime::Task<bool> SessionStore::clear_if_token(std::string token) {
  std::function<bool()> work = [this, t = std::move(token)] {
    return clear_session_if_token(slot_, store_, t);
  };
  co_return co_await on_strand<bool>(strand_, std::move(work));
}

}  // namespace zz::auth
