#include "auth/session_steps.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "util/utf8.hpp"

namespace zz::auth {

namespace {

Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store,
                                                              std::stop_token cancel = {}) {
  auto entry = store.open(kCredentialService, kCredentialAccount, std::move(cancel));
  if (!entry) return fail("keyring error: " + entry.error());
  return entry;
}

}  // namespace

std::expected<std::optional<std::string>, LoadError> load_session_token(platform::CredentialStore& store,
                                                                        std::stop_token cancel) {
  using Kind = platform::CredentialError::Kind;
  auto entry = open_entry(store, std::move(cancel));
  if (!entry) return std::unexpected(LoadError{.text = entry.error()});
  auto secret = (*entry)->read_secret();
  if (!secret) {
    if (secret.error().kind == Kind::NoEntry) return std::optional<std::string>{};
    return std::unexpected(LoadError{.text = fmt::format("{}: {}", kReadFailed, secret.error().description),
                                     .locked = secret.error().kind == Kind::Locked});
  }
  if (secret->empty()) return std::optional<std::string>{};
  // The secret is read as text: bytes that are not UTF-8 are a failed read, not an unreadable session.
  if (!util::is_valid_utf8(*secret))
    return std::unexpected(
        LoadError{.text = fmt::format("{}: the stored secret is not UTF-8 text", kReadFailed)});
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
                                 const UnlockForWrite& unlock, std::stop_token cancel) {
  auto entry = open_entry(store, std::move(cancel));
  if (!entry) return std::unexpected(entry.error());
  if (auto w = with_unlock([&] { return (*entry)->write_secret(text); }, unlock); !w)
    return fail(fmt::format("{}: {}", kSaveFailed, w.error().description));
  return {};
}

Result<void> clear_session_token(platform::CredentialStore& store, const UnlockForWrite& unlock,
                                 std::stop_token cancel) {
  auto entry = open_entry(store, std::move(cancel));
  if (!entry) return std::unexpected(entry.error());
  auto d = with_unlock([&] { return (*entry)->delete_secret(); }, unlock);
  if (!d && d.error().kind != platform::CredentialError::Kind::NoEntry)
    return fail(fmt::format("{}: {}", kClearFailed, d.error().description));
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

void install_session(SessionSlot& slot, std::optional<PersistedSession> value) {
  if (auto lock = slot.lock()) **lock = std::move(value);
}

Result<void> save_session(SessionSlot& slot, platform::CredentialStore& store, std::string token,
                          UserInfo user, const UnlockForWrite& unlock, std::stop_token cancel) {
  PersistedSession session{std::move(token), std::move(user)};
  auto text = serialize_persisted_session(session);
  if (!text) return fail("session serialize error: " + text.error());
  if (auto stored = store_session_token(store, *text, unlock, std::move(cancel)); !stored) return stored;
  install_session(slot, std::move(session));
  return {};
}

Result<void> clear_session(SessionSlot& slot, platform::CredentialStore& store, const UnlockForWrite& unlock,
                           std::stop_token cancel) {
  if (auto cleared = clear_session_token(store, unlock, std::move(cancel)); !cleared) return cleared;
  install_session(slot, std::nullopt);
  return {};
}

Result<void> check_storable(platform::CredentialStore& store, const UnlockForWrite& unlock,
                            const std::stop_token& cancel) {
  auto entry = open_entry(store, cancel);
  if (!entry) return std::unexpected(entry.error());
  auto locked = (*entry)->locked_for_write();
  if (!locked) return fail(fmt::format("{}: {}", kSaveFailed, locked.error().description));
  if (!*locked) return {};
  if (auto unlocked = unlock(); !unlocked) return fail(fmt::format("{}: {}", kSaveFailed, unlocked.error()));
  return {};
}

Result<void> check_deletable(platform::CredentialStore& store, const UnlockForWrite& unlock,
                             const std::stop_token& cancel) {
  auto entry = open_entry(store, cancel);
  if (!entry) return std::unexpected(entry.error());
  auto secret = (*entry)->read_secret();
  // A keyring that did not answer may well refuse the delete too.
  if (!secret && cancel.stop_requested())
    return fail(fmt::format("{}: {}", kClearFailed, secret.error().description));
  // Only a locked entry is known to refuse the delete; any other outcome is left to the delete itself.
  if (secret || secret.error().kind != platform::CredentialError::Kind::Locked) return {};
  if (auto unlocked = unlock(); !unlocked) return fail(fmt::format("{}: {}", kClearFailed, unlocked.error()));
  return {};
}

}  // namespace zz::auth
