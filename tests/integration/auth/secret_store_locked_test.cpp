// The session store on the libsecret backend with the login keyring locked, against a real gnome-keyring in
// a private D-Bus session. Without a display the keyring cannot show its unlock dialog and answers as if it
// had been dismissed; under Xvfb the desktop's real dialog (gcr-prompter) appears and is answered,
// cancelled or left alone through xdotool.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/session_steps.hpp"
#include "auth/session_store.hpp"
#include "platform/linux/secret_credential_store.hpp"
#include "runtime/runtime.hpp"

namespace zz::auth {
namespace {

using namespace std::chrono_literals;
using platform::CredentialError;

constexpr char kPassword[] = "test-keyring-password";  // the one with-keyring unlocks the daemon with
const std::string kSaved = R"({"token":"old-token","user":{"id":"u1","email":"a@b.c","name":"Ann"}})";
const std::string kNew = R"({"token":"new-token","user":{"id":"u2","email":"b@b.c","name":""}})";

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// Locks the default collection, as the desktop's "lock keyring" or a login without the keyring's password
// leaves it.
void lock_keyring() {
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(svc) << error->message;
  SecretCollection* login = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(login) << error->message;
  GList* objects = g_list_append(nullptr, login);
  secret_service_lock_sync(svc, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(svc);
  ASSERT_EQ(error, nullptr) << error->message;
}

std::expected<std::string, CredentialError> read() {
  auto store = platform::linux_backend::make_secret_credential_store(&warn_keyring_bus_gave_up);
  auto entry = store->open(kCredentialService, kCredentialAccount);
  if (!entry) return std::unexpected(CredentialError{CredentialError::Kind::Failure, entry.error()});
  return (*entry)->read_secret();
}

bool reads_locked() {
  auto r = read();
  return !r && r.error().kind == CredentialError::Kind::Locked;
}

class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh daemon starts with the login keyring unlocked; an earlier case may have left it locked.
    if (reads_locked()) unlock_for_next_case();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(store_session_token(*store, kSaved));
    lock_keyring();
    ASSERT_TRUE(reads_locked());
  }

  virtual void unlock_for_next_case() { GTEST_SKIP() << "the keyring is locked and no dialog can unlock it"; }

  // The session store's writers, run to their end from the test thread.
  Result<void> save(SessionStore& sessions, std::string token, UserInfo user) {
    auto h = rt.spawn([&]() -> runtime::Task<Result<void>> {
      std::string t = token;
      UserInfo u = user;
      co_return co_await sessions.save(std::move(t), std::move(u));
    });
    auto r = h.wait_blocking(std::chrono::minutes(3));
    if (!r) return fail("the save did not end");
    return *r;
  }
  Result<void> clear(SessionStore& sessions) {
    auto h = rt.spawn([&]() -> runtime::Task<Result<void>> { co_return co_await sessions.clear(); });
    auto r = h.wait_blocking(std::chrono::minutes(3));
    if (!r) return fail("the clear did not end");
    return *r;
  }

  std::unique_ptr<platform::CredentialStore> store =
      platform::linux_backend::make_secret_credential_store(&warn_keyring_bus_gave_up);
  runtime::Runtime rt{2};
  SessionSlot slot;
};

// ---- without a display: no dialog can be shown -------------------------------------------------------

using LockedKeyringWithoutDialog = LockedKeyring;

TEST_F(LockedKeyringWithoutDialog, ALockedEntryIsToldFromAMissingOneAndNothingChangesIt) {
  // The read never raises the dialog and tells a locked entry from a missing one.
  auto token = load_session_token(*store);
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().locked);
  EXPECT_EQ(token.error().text, "failed to read session token: the keyring is locked");

  // Writing and deleting never raise it either. The Secret Service deletes only unlocked items: a delete
  // reported as done here would leave the session behind, to come back at the next unlock.
  auto entry = store->open(kCredentialService, kCredentialAccount);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->write_secret(kNew).error().kind, CredentialError::Kind::Locked);
  EXPECT_EQ((*entry)->delete_secret().error().kind, CredentialError::Kind::Locked);

  // The dialog cannot be shown here: the keyring answers as if it had been dismissed.
  auto unlocked = (*entry)->unlock({});
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error().description,
            "the keyring was not unlocked: its unlock dialog was dismissed or could not be shown");

  // Through the session store: signed out, the entry kept; a sign-in and a sign-out fail with the reason.
  SessionStore sessions(slot, *store, 60s);
  auto loaded = sessions.load();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(sessions.stored_session_unread());
  EXPECT_EQ(sessions.token(), std::nullopt);
  EXPECT_EQ(save(sessions, "new-token", {"u2", "b@b.c", ""}).error(),
            "failed to save session token: the keyring was not unlocked: its unlock dialog was dismissed or "
            "could not be shown");
  EXPECT_EQ(clear(sessions).error(),
            "failed to clear session token: the keyring was not unlocked: its unlock dialog was dismissed or "
            "could not be shown");
  EXPECT_EQ(sessions.token(), std::nullopt);
  EXPECT_TRUE(reads_locked()) << "the stored entry is still there";
}

// ---- under Xvfb: the desktop's real unlock dialog -----------------------------------------------------

class LockedKeyringDialog : public LockedKeyring {
 protected:
  static std::string dialog() {
    return run("xdotool search --onlyvisible --name '^Unlock Login Keyring$' 2>/dev/null");
  }
  static bool dialog_shown() { return !dialog().empty(); }
  static void answer(const std::string& keys) {
    const std::string all = dialog();
    const std::string id = all.substr(0, all.find('\n'));
    ASSERT_FALSE(id.empty());
    run("xdotool windowfocus --sync " + id + " " + keys);
  }
  static void type_password() {
    answer(std::string("type --delay 30 ") + kPassword);  // `type` takes every word after it as text
    run("xdotool key Return");
  }

  void unlock_for_next_case() override {
    if (!dialog_shown()) {
      auto entry = store->open(kCredentialService, kCredentialAccount);
      ASSERT_TRUE(entry);
      std::thread([e = std::move(*entry)] { (void)e->unlock({}); }).detach();
      ASSERT_TRUE(wait_for(dialog_shown));
    }
    type_password();
    ASSERT_TRUE(wait_for([] { return !reads_locked(); }));
  }

  // The user of each session the store loaded late.
  std::vector<UserInfo> late_loads() {
    std::lock_guard lock(late_mutex);
    return late;
  }
  void listen(SessionStore& sessions) {
    sessions.on_late_load([this](const UserInfo& u) {
      std::lock_guard lock(late_mutex);
      late.push_back(u);
    });
  }
  std::mutex late_mutex;
  std::vector<UserInfo> late;
};

TEST_F(LockedKeyringDialog, TheStartAsksInTheBackgroundAndTheUnlockLoadsTheSession) {
  SessionStore sessions(slot, *store);
  listen(sessions);
  ASSERT_FALSE(sessions.load());
  sessions.unlock_in_background();
  ASSERT_TRUE(wait_for(dialog_shown));
  EXPECT_EQ(sessions.token(), std::nullopt) << "signed out while the dialog waits";
  type_password();
  ASSERT_TRUE(wait_for([&] { return !late_loads().empty(); }));
  EXPECT_EQ(late_loads()[0], (UserInfo{"u1", "a@b.c", "Ann"}));
  EXPECT_EQ(sessions.token(), "old-token");
  EXPECT_FALSE(sessions.stored_session_unread());
}

TEST_F(LockedKeyringDialog, ASignInPastTheBoundFailsAndTheDialogStillUnlocksLater) {
  SessionStore sessions(slot, *store, 3s);
  listen(sessions);
  ASSERT_FALSE(sessions.load());
  auto saved = save(sessions, "new-token", {"u2", "b@b.c", ""});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "failed to save session token: the keyring's unlock dialog got no answer within 3 s");
  EXPECT_EQ(sessions.token(), std::nullopt);
  // The dialog is left up (gnome-keyring aborts when a client dismisses it); answering it still counts.
  ASSERT_TRUE(dialog_shown());
  type_password();
  ASSERT_TRUE(wait_for([&] { return !late_loads().empty(); }));
  EXPECT_EQ(sessions.token(), "old-token");
}

TEST_F(LockedKeyringDialog, ASignInThroughTheDialogReplacesTheLockedSession) {
  SessionStore sessions(slot, *store);
  ASSERT_FALSE(sessions.load());
  auto saving = std::async(std::launch::async, [&] {
    return save(sessions, "new-token", {"u2", "b@b.c", ""});
  });
  ASSERT_TRUE(wait_for(dialog_shown));
  type_password();
  auto saved = saving.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(sessions.token(), "new-token");
  EXPECT_EQ(read().value_or(""), kNew);
  ASSERT_TRUE(clear_session_token(*store));
  EXPECT_EQ(read().error().kind, CredentialError::Kind::NoEntry) << "no older entry left behind";
}

TEST_F(LockedKeyringDialog, ACancelledDialogEndsTheSignOutAndKeepsTheEntry) {
  SessionStore sessions(slot, *store);
  auto clearing = std::async(std::launch::async, [&] { return clear(sessions); });
  ASSERT_TRUE(wait_for(dialog_shown));
  answer("key Escape");
  auto cleared = clearing.get();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(),
            "failed to clear session token: the keyring was not unlocked: its unlock dialog was dismissed or "
            "could not be shown");
  EXPECT_TRUE(reads_locked());
}

}  // namespace
}  // namespace zz::auth
