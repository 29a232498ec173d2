#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/session_json.hpp"
#include "auth/session_steps.hpp"
#include "auth/session_store.hpp"
#include "logging/capture.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "support/poison.hpp"

namespace zz::auth {
namespace {

using platform::fake::FakeCredentialStore;
using Step = FakeCredentialStore::Step;

const std::string kService(kCredentialService);
const std::string kAccount(kCredentialAccount);

// The first read of the stored session, as the start does it, into `slot`.
std::expected<void, LoadError> load(SessionSlot& slot, FakeCredentialStore& store) {
  return SessionStore(slot, store).load();
}

struct SessionFixture : ::testing::Test {
  FakeCredentialStore store;
  SessionSlot slot;

  void stored(std::string text) { store.put(kService, kAccount, std::move(text)); }
  std::optional<std::string> entry() const { return store.get(kService, kAccount); }
  void hold(const std::string& token) { **slot.lock() = PersistedSession{token, {"u1", "a@b.c", "A"}}; }
};

TEST_F(SessionFixture, LoadReadsOrDropsTheStoredText) {
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no entry
    std::optional<PersistedSession> expected;
  };
  const PersistedSession full{"tok", {"u1", "a@b.c", "Ann"}};
  const PersistedSession unnamed{"tok", {"u1", "a@b.c", ""}};
  const Case cases[] = {
      {"no entry", std::nullopt, std::nullopt},
      {"empty secret", "", std::nullopt},
      {"not json", "tok", std::nullopt},
      {"token missing", R"({"user":{"id":"u1","email":"a@b.c"}})", std::nullopt},
      {"email missing", R"({"token":"tok","user":{"id":"u1"}})", std::nullopt},
      {"name null", R"({"token":"tok","user":{"id":"u1","email":"a@b.c","name":null}})", std::nullopt},
      {"token repeated", R"({"token":"tok","token":"tok","user":{"id":"u1","email":"a@b.c"}})", std::nullopt},
      {"trailing character", R"({"token":"tok","user":{"id":"u1","email":"a@b.c","name":"Ann"}}x)",
       std::nullopt},
      {"user as short array", R"({"token":"tok","user":["u1"]})", std::nullopt},
      {"full", R"({"token":"tok","user":{"id":"u1","email":"a@b.c","name":"Ann"}})", full},
      {"no name", R"({"token":"tok","user":{"id":"u1","email":"a@b.c"}})", unnamed},
      {"extra keys", R"({"x":[1,{"y":2}],"token":"tok","user":{"id":"u1","z":null,"z":1,"email":"a@b.c"}})",
       unnamed},
      {"trailing white space", "{\"token\":\"tok\",\"user\":{\"id\":\"u1\",\"email\":\"a@b.c\"}} \r\n\t",
       unnamed},
      {"array forms", R"(["tok",["u1","a@b.c","Ann"]])", full},
  };
  for (const auto& c : cases) {
    SessionSlot fresh;
    FakeCredentialStore s;
    if (c.text) s.put(kService, kAccount, *c.text);
    ASSERT_TRUE(load(fresh, s)) << c.what;
    EXPECT_EQ(**fresh.lock(), c.expected) << c.what;
    EXPECT_EQ(s.get(kService, kAccount), c.text) << c.what << ": the entry is left as it was";
  }
}

TEST_F(SessionFixture, EmptyTokenIsASession) {
  stored(R"({"token":"","user":{"id":"u1","email":"a@b.c"}})");
  ASSERT_TRUE(load(slot, store));
  EXPECT_EQ(get_token(slot), "");
  EXPECT_EQ(auth_state_reply(get_session(slot)).dump(),
            R"({"state":"signed_in","user":{"id":"u1","email":"a@b.c","name":""}})");
}

TEST_F(SessionFixture, StoreFailuresBecomeTheirTexts) {
  store.refuse(Step::Open);
  EXPECT_EQ(load(slot, store).error().text, "keyring error: store unavailable (fake)");
  EXPECT_EQ(save_session(slot, store, "t", {"u", "e", ""}).error(),
            "keyring error: store unavailable (fake)");
  EXPECT_EQ(clear_session(slot, store).error(), "keyring error: store unavailable (fake)");
  store.refuse(Step::Open, false);
  store.refuse(Step::Read);
  EXPECT_EQ(load(slot, store).error().text, "failed to read session token: read refused (fake)");
  store.refuse(Step::Write);
  EXPECT_EQ(save_session(slot, store, "t", {"u", "e", ""}).error(),
            "failed to save session token: write refused (fake)");
  store.refuse(Step::Delete);
  EXPECT_EQ(clear_session(slot, store).error(), "failed to clear session token: delete refused (fake)");
}

TEST_F(SessionFixture, ASecretThatIsNotTextIsAFailedRead) {
  for (const char* bytes :
       {"{\"token\":\"t\xff\"}", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    SessionSlot fresh;
    FakeCredentialStore s;
    s.put(kService, kAccount, bytes);
    auto loaded = load(fresh, s);
    ASSERT_FALSE(loaded) << ::testing::PrintToString(std::string(bytes));
    EXPECT_EQ(loaded.error().text, "failed to read session token: the stored secret is not UTF-8 text");
  }
  stored("{\"token\":\"t\",\"user\":{\"id\":\"u1\",\"email\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}}");
  ASSERT_TRUE(load(slot, store));
  EXPECT_EQ(get_session(slot)->email, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST_F(SessionFixture, LoadErrorLeavesTheSlotAlone) {
  hold("old");
  store.refuse(Step::Read);
  EXPECT_FALSE(load(slot, store));
  EXPECT_EQ(get_token(slot), "old");
}

TEST_F(SessionFixture, SaveWritesStoreThenMemoryInKeyOrder) {
  ASSERT_TRUE(save_session(slot, store, "tok\"1", {"u1", "a@b.c", ""}));
  EXPECT_EQ(entry(), R"({"token":"tok\"1","user":{"id":"u1","email":"a@b.c","name":""}})");
  EXPECT_EQ(get_token(slot), "tok\"1");

  store.refuse(Step::Write);
  EXPECT_FALSE(save_session(slot, store, "tok2", {"u2", "b@b.c", ""}));
  EXPECT_EQ(get_token(slot), "tok\"1") << "a session that failed to persist is never in use";
}

TEST_F(SessionFixture, ClearKeepsTheSessionWhenTheStoreRefuses) {
  ASSERT_TRUE(save_session(slot, store, "tok", {"u1", "a@b.c", ""}));
  store.refuse(Step::Delete);
  EXPECT_FALSE(clear_session(slot, store));
  EXPECT_EQ(get_token(slot), "tok");
  store.refuse(Step::Delete, false);
  EXPECT_TRUE(clear_session(slot, store));
  EXPECT_EQ(get_token(slot), std::nullopt);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_TRUE(clear_session(slot, store)) << "no entry counts as deleted";
}

// The deletion clear_if_token queues runs behind the writers on the store's thread: once a writer queued
// after it has run, so has the deletion.
void after_queued_deletion(SessionStore& sessions) {
  runtime::Runtime rt{1};
  (void)runtime::block_on(rt, sessions.ready_to_clear(), std::chrono::seconds(30));
}

TEST_F(SessionFixture, ExpiredTokenClearsOnlyItsOwnSession) {
  log::LogCapture capture;
  SessionStore sessions(slot, store);
  ASSERT_TRUE(save_session(slot, store, "new", {"u1", "a@b.c", ""}));
  EXPECT_FALSE(sessions.clear_if_token("old")) << "a late answer never signs out a newer sign-in";
  EXPECT_EQ(get_token(slot), "new");
  EXPECT_TRUE(entry());

  store.refuse(Step::Delete);
  EXPECT_TRUE(sessions.clear_if_token("new")) << "the token is dead: memory is cleared at once";
  EXPECT_EQ(get_token(slot), std::nullopt);
  after_queued_deletion(sessions);
  EXPECT_TRUE(entry()) << "the stale entry stays until the next start meets a 401";
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
  EXPECT_EQ(capture.records()[0].text,
            "app_lib::auth::session: expired session cleared in memory only; the credential store refused: "
            "failed to clear session token: delete refused (fake)");
  EXPECT_EQ(capture.lines()[0].find("new"), std::string::npos) << "the token never reaches the log";

  EXPECT_FALSE(sessions.clear_if_token("new")) << "signed out once";
  store.refuse(Step::Delete, false);
  hold("new");
  EXPECT_TRUE(sessions.clear_if_token("new"));
  after_queued_deletion(sessions);
  EXPECT_EQ(entry(), std::nullopt) << "deleted while it held the refused token";
}

TEST_F(SessionFixture, PoisonedSlotReadsEmptyAndWritersStillSucceed) {
  ASSERT_TRUE(save_session(slot, store, "tok", {"u1", "a@b.c", ""}));
  zz::testing::poison(slot);
  EXPECT_EQ(get_token(slot), std::nullopt);
  EXPECT_EQ(get_session(slot), std::nullopt);
  EXPECT_TRUE(save_session(slot, store, "tok2", {"u1", "a@b.c", ""}));
  EXPECT_TRUE(clear_session(slot, store));
  EXPECT_TRUE(load(slot, store));
  SessionStore sessions(slot, store);
  EXPECT_FALSE(sessions.clear_if_token("tok2")) << "a poisoned slot holds no token to refuse";
}

TEST(SessionJson, Forms) {
  UserInfo u{"u1", "a@b.c", "Ann"};
  EXPECT_EQ(user_info_to_ordered_json(u).dump(), R"({"id":"u1","email":"a@b.c","name":"Ann"})");
  EXPECT_EQ(user_info_to_value(u).dump(), R"({"email":"a@b.c","id":"u1","name":"Ann"})");
  EXPECT_EQ(signed_in_payload(u).dump(),
            R"({"state":"signed_in","user":{"email":"a@b.c","id":"u1","name":"Ann"}})");
  EXPECT_EQ(signed_out_payload().dump(), R"({"state":"signed_out"})");
  EXPECT_EQ(auth_state_reply(std::nullopt).dump(), R"({"state":"signed_out"})");
}

TEST(SessionJson, UserInfoReaderErrors) {
  struct Case {
    const char* text;
    const char* error;  // null: reads
  };
  const Case cases[] = {
      {R"({"id":"u","email":"e"})", nullptr},
      {R"({})", "missing field `id`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"u"})", "missing field `email`"},
      {R"({"id":"u","email":"e","name":null})", "invalid type: null, expected a string"},
      {R"({"id":"u","email":"e","id":"v"})", "duplicate field `id`"},
      {R"(["u"])", "invalid length 1, expected struct UserInfo with 3 elements"},
      {R"(["u","e"])", nullptr},
      {R"(7)", "invalid type: integer `7`, expected struct UserInfo"},
  };
  for (const auto& c : cases) {
    auto v = util::parse_json(c.text);
    ASSERT_TRUE(v);
    auto u = read_user_info(*v);
    if (c.error == nullptr)
      EXPECT_TRUE(u) << c.text;
    else
      EXPECT_EQ(u.error(), c.error) << c.text;
  }
}

// Overlapping writers on the store's strand: a slow sign-in save and a sign-out clear, started together,
// always leave the store and memory agreeing.
TEST(SessionStoreStrand, OverlappingSaveAndClearLeaveStoreAndMemoryAgreeing) {
  runtime::Runtime rt{2};
  for (int round = 0; round < 10; ++round) {
    FakeCredentialStore store;
    SessionSlot slot;
    SessionStore sessions(slot, store);
    store.set_step_delay(std::chrono::milliseconds(5));
    auto save = rt.spawn([&]() -> runtime::Task<Result<void>> {
      // Arguments as named values: g++ 12 mishandles temporaries inside a co_await expression.
      std::string token = "tok";
      UserInfo user{"u", "e", ""};
      co_return co_await sessions.save(std::move(token), std::move(user));
    });
    auto clear = rt.spawn([&]() -> runtime::Task<Result<void>> { co_return co_await sessions.clear(); });
    ASSERT_TRUE(save.wait_blocking(std::chrono::seconds(5)));
    ASSERT_TRUE(clear.wait_blocking(std::chrono::seconds(5)));
    auto in_store = store.get(kService, kAccount);
    auto in_memory = get_token(slot);
    EXPECT_EQ(in_store.has_value(), in_memory.has_value()) << "round " << round;
  }
}

// ---- a locked keyring ---------------------------------------------------------------------------------

class LockedStore : public ::testing::Test {
 protected:
  using Answer = FakeCredentialStore::Answer;
  static constexpr const char* kOld = R"({"token":"old","user":{"id":"u1","email":"a@b.c","name":"Ann"}})";

  void SetUp() override {
    store.put(kService, kAccount, kOld);
    store.set_locked(true);
  }

  std::unique_ptr<SessionStore> make(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    auto s = std::make_unique<SessionStore>(slot, store, bound);
    s->on_late_load([this](const UserInfo& u) {
      std::lock_guard lock(mutex);
      late.push_back(u);
    });
    return s;
  }
  std::vector<UserInfo> late_loads() {
    std::lock_guard lock(mutex);
    return late;
  }
  static bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  template <class T>
  T run(std::function<runtime::Task<T>()> f) {
    auto h = rt.spawn(std::move(f));
    auto r = h.wait_blocking(std::chrono::seconds(30));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : T{};
  }
  Result<void> save(SessionStore& s, std::string token) {
    return run<Result<void>>([&s, token]() -> runtime::Task<Result<void>> {
      std::string t = token;
      UserInfo u{"u2", "b@b.c", ""};
      co_return co_await s.save(std::move(t), std::move(u));
    });
  }
  Result<void> clear(SessionStore& s) {
    return run<Result<void>>([&s]() -> runtime::Task<Result<void>> { co_return co_await s.clear(); });
  }
  bool reload(SessionStore& s) {
    return run<bool>([&s]() -> runtime::Task<bool> { co_return co_await s.reload_if_locked(); });
  }

  runtime::Runtime rt{2};
  FakeCredentialStore store;
  SessionSlot slot;
  std::mutex mutex;
  std::vector<UserInfo> late;
};

TEST_F(LockedStore, TheLoadNeverWaitsCountsAsSignedOutAndLeavesTheEntry) {
  auto s = make();
  auto loaded = s->load();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().locked);
  EXPECT_EQ(loaded.error().text, "failed to read session token: locked (fake)");
  EXPECT_TRUE(s->stored_session_unread());
  EXPECT_EQ(s->token(), std::nullopt);
  EXPECT_EQ(store.prompts(), 0) << "no dialog at the start";
  EXPECT_EQ(store.get(kService, kAccount), kOld);

  // A missing entry and a refused read are not "locked": nothing is left to retry.
  FakeCredentialStore other;
  SessionSlot other_slot;
  SessionStore plain(other_slot, other);
  EXPECT_TRUE(plain.load());
  EXPECT_FALSE(plain.stored_session_unread());
  other.put(kService, kAccount, kOld);
  other.refuse(Step::Read);
  EXPECT_FALSE(plain.load().error().locked);
  const int opens = other.opens();
  EXPECT_FALSE(reload(plain));
  EXPECT_EQ(other.opens(), opens) << "no store access while nothing is known to be locked";
}

TEST_F(LockedStore, TheBackgroundUnlockLoadsTheSessionOnceWithOneDialog) {
  store.set_prompt_answer(Answer::Wait);
  auto s = make();
  ASSERT_FALSE(s->load());
  s->unlock_in_background();
  s->unlock_in_background();
  ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
  EXPECT_EQ(s->token(), std::nullopt);
  store.answer_prompts(Answer::Unlock);
  ASSERT_TRUE(eventually([&] { return !late_loads().empty(); }));
  EXPECT_EQ(late_loads(), (std::vector<UserInfo>{{"u1", "a@b.c", "Ann"}}));
  EXPECT_EQ(s->token(), "old");
  EXPECT_FALSE(s->stored_session_unread());
  EXPECT_EQ(store.prompts(), 1);
  EXPECT_FALSE(reload(*s)) << "loaded once";
}

TEST_F(LockedStore, ADismissedDialogChangesNothingUntilALaterReadFindsItUnlocked) {
  store.set_prompt_answer(Answer::Dismiss);
  auto s = make();
  ASSERT_FALSE(s->load());
  s->unlock_in_background();
  ASSERT_TRUE(eventually([&] { return store.prompts() == 1; }));
  EXPECT_FALSE(reload(*s)) << "still locked";
  EXPECT_EQ(store.prompts(), 1) << "the reload never raises the dialog";
  EXPECT_EQ(s->token(), std::nullopt);
  EXPECT_EQ(store.get(kService, kAccount), kOld);

  store.set_locked(false);  // another program's dialog unlocked the keyring
  EXPECT_TRUE(reload(*s));
  EXPECT_EQ(s->token(), "old");
  EXPECT_EQ(late_loads().size(), 1u);
}

TEST_F(LockedStore, ASignInWaitsForTheDialogAndReplacesTheLockedSession) {
  struct Case {
    Answer answer;
    std::optional<std::string> error;  // none: saved
  };
  const Case cases[] = {
      {Answer::Unlock, std::nullopt},
      {Answer::Dismiss, "failed to save session token: unlock dismissed (fake)"},
  };
  for (const auto& c : cases) {
    store.put(kService, kAccount, kOld);
    store.set_locked(true);
    store.set_prompt_answer(c.answer);
    SessionSlot fresh;
    SessionStore s(fresh, store);
    ASSERT_FALSE(s.load());
    auto saved = save(s, "new");
    if (!c.error) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(s.token(), "new");
      EXPECT_EQ(store.get(kService, kAccount),
                R"({"token":"new","user":{"id":"u2","email":"b@b.c","name":""}})");
      EXPECT_FALSE(s.stored_session_unread());
    } else {
      EXPECT_EQ(saved.error(), *c.error);
      EXPECT_EQ(s.token(), std::nullopt);
      EXPECT_EQ(store.get(kService, kAccount), kOld);
    }
  }
}

TEST_F(LockedStore, ASignInPastTheBoundFailsAndTheOpenDialogStillLoadsTheOldSessionLater) {
  store.set_prompt_answer(Answer::Wait);
  auto s = make(std::chrono::milliseconds(300));
  ASSERT_FALSE(s->load());
  s->unlock_in_background();
  ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
  EXPECT_EQ(save(*s, "new").error(),
            "failed to save session token: the keyring's unlock dialog got no answer within 300 ms");
  EXPECT_EQ(store.most_open_prompts(), 1) << "the sign-in waited on the open dialog instead of a second one";
  EXPECT_EQ(store.open_prompts(), 1) << "and left it up";
  store.answer_prompts(Answer::Unlock);
  ASSERT_TRUE(eventually([&] { return !late_loads().empty(); }));
  EXPECT_EQ(s->token(), "old");
}

TEST_F(LockedStore, AHotkeyStartsReloadDoesNotWaitBehindASignInOnTheDialog) {
  store.set_prompt_answer(Answer::Wait);
  auto s = make(std::chrono::seconds(20));
  ASSERT_FALSE(s->load());
  auto saving = std::async(std::launch::async, [&] { return save(*s, "new"); });
  ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
  EXPECT_FALSE(reload(*s));
  EXPECT_NE(saving.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the reload came back while the sign-in still waited";
  store.answer_prompts(Answer::Unlock);
  auto saved = saving.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(s->token(), "new");
  EXPECT_TRUE(late_loads().empty()) << "the sign-in's session is no late load";
}

// A writer counts from its queueing: a hotkey press during the sign-in's first keyring round trips (each
// slowed here) does not queue behind it and then behind its dialog (the 3 s bound).
TEST_F(LockedStore, AHotkeyStartsReloadDoesNotQueueBehindASignInsFirstRoundTrips) {
  store.set_prompt_answer(Answer::Wait);
  auto s = make(std::chrono::seconds(3));
  ASSERT_FALSE(s->load());
  store.set_step_delay(std::chrono::milliseconds(150));
  const int opens = store.opens();
  auto saving = std::async(std::launch::async, [&] { return save(*s, "new"); });
  ASSERT_TRUE(eventually([&] { return store.opens() > opens; }));  // the sign-in's first round trip
  auto timed_reload = [&](const char* when) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reload(*s));
    const auto took = std::chrono::steady_clock::now() - start;
    RecordProperty(std::string("reload_us_") + when,
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return took;
  };
  // The bound is 3 s: behind the writer the reload would take longer than that; 1 s leaves room for a
  // busy machine while telling the two apart.
  EXPECT_LT(timed_reload("round_trips"), std::chrono::seconds(1)) << "in the round trips";
  ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
  EXPECT_LT(timed_reload("dialog"), std::chrono::seconds(1)) << "on the dialog";
  store.answer_prompts(Answer::Unlock);
  ASSERT_TRUE(saving.get());
  EXPECT_EQ(s->token(), "new");
}

// The service refused the token while a sign-in waits on the dialog: the memory is cleared at once, and the
// stored entry is deleted behind the writer only while it still holds the refused token.
TEST_F(LockedStore, ARefusedTokenClearsTheMemoryAtOnceAndTheStoreBehindTheWriter) {
  struct Case {
    Answer answer;                      // to the sign-in's dialog
    std::optional<std::string> stored;  // afterwards
    std::optional<std::string> memory;  // afterwards
  };
  const std::string kNew = R"({"token":"new","user":{"id":"u2","email":"b@b.c","name":""}})";
  const Case cases[] = {
      {Answer::Unlock, kNew, "new"},
      // Still locked: the dead entry stays (a later 401 clears it), and nothing is in memory.
      {Answer::Dismiss, kOld, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    log::LogCapture capture;
    store.put(kService, kAccount, kOld);
    store.set_locked(false);
    store.set_step_delay(std::chrono::milliseconds(0));
    SessionSlot fresh;
    SessionStore s(fresh, store, std::chrono::seconds(20));
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.token(), "old");
    store.set_locked(true);
    store.set_prompt_answer(Answer::Wait);
    store.set_step_delay(std::chrono::milliseconds(150));
    auto saving = std::async(std::launch::async, [&] { return save(s, "new"); });
    ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
    EXPECT_TRUE(s.clear_if_token("old"));
    EXPECT_EQ(s.token(), std::nullopt) << "at once, while the sign-in waits";
    EXPECT_FALSE(s.clear_if_token("old")) << "once";
    store.answer_prompts(c.answer);
    (void)saving.get();
    store.set_step_delay(std::chrono::milliseconds(0));
    // A writer queued behind the deletion: once it has run, so has the deletion.
    store.set_prompt_answer(Answer::Dismiss);
    (void)run<Result<void>>([&s]() -> runtime::Task<Result<void>> { co_return co_await s.ready_to_clear(); });
    EXPECT_EQ(store.get(kService, kAccount), c.stored);
    EXPECT_EQ(s.token(), c.memory);
    EXPECT_EQ(capture.records().size(), c.answer == Answer::Unlock ? 0u : 1u)
        << "a locked entry is a WARN line, never the dialog";
  }
}

TEST_F(LockedStore, ASignOutWaitsForTheDialogAndAnExpiredTokenNeverRaisesIt) {
  store.set_prompt_answer(Answer::Dismiss);
  store.set_locked(false);
  auto s = make();
  ASSERT_TRUE(s->load());
  store.set_locked(true);  // locked again while signed in (the desktop's "lock keyring")
  EXPECT_EQ(clear(*s).error(), "failed to clear session token: unlock dismissed (fake)");
  EXPECT_EQ(s->token(), "old") << "still signed in";
  EXPECT_EQ(store.prompts(), 1);

  log::LogCapture capture;
  EXPECT_TRUE(run<bool>([&]() -> runtime::Task<bool> {
    std::string t = "old";
    co_return s->clear_if_token(std::move(t));
  }));
  EXPECT_EQ(store.prompts(), 1) << "a dead token is not worth the dialog";
  EXPECT_EQ(s->token(), std::nullopt);
  EXPECT_EQ(store.get(kService, kAccount), kOld);

  store.set_locked(true);
  store.set_prompt_answer(Answer::Unlock);
  EXPECT_TRUE(clear(*s));
  EXPECT_EQ(store.get(kService, kAccount), std::nullopt);
}

// ---- the first read --------------------------------------------------------------------------------------

class FirstRead : public LockedStore {
 protected:
  void SetUp() override { store.put(kService, kAccount, kOld); }

  std::unique_ptr<SessionStore> make_bounded(std::chrono::milliseconds keyring_bound) {
    auto s = std::make_unique<SessionStore>(slot, store, std::chrono::seconds(30), keyring_bound);
    s->on_late_load([this](const UserInfo& u) {
      std::lock_guard lock(mutex);
      late.push_back(u);
    });
    return s;
  }
  // What the page's start-up would be told, and how long it waited for it.
  std::pair<std::optional<std::string>, std::chrono::steady_clock::duration> settled_token(SessionStore& s) {
    const auto start = std::chrono::steady_clock::now();
    run<bool>([&s]() -> runtime::Task<bool> {
      co_await s.first_read_settled();
      co_return true;
    });
    return {s.token(), std::chrono::steady_clock::now() - start};
  }
  struct Outcome {
    std::mutex mutex;
    std::optional<std::expected<void, LoadError>> loaded;
    bool late = false;
  };
  SessionStore::LoadDone record(Outcome& o) {
    return [&o](const std::expected<void, LoadError>& loaded, bool late) {
      std::lock_guard lock(o.mutex);
      o.loaded = loaded;
      o.late = late;
    };
  }
};

TEST_F(FirstRead, ItRunsInTheBackgroundAndTheSessionIsThereForWhoeverWaitsForIt) {
  store.set_step_delay(std::chrono::milliseconds(100));
  auto s = make_bounded(std::chrono::seconds(20));
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  s->load_in_background(record(outcome));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "nothing waited";
  EXPECT_EQ(settled_token(*s).first, "old");
  EXPECT_TRUE(late_loads().empty());
  std::lock_guard lock(outcome.mutex);
  ASSERT_TRUE(outcome.loaded);
  EXPECT_TRUE(*outcome.loaded);
  EXPECT_FALSE(outcome.late);
}

// A keyring service that never answers: the read is cancelled at its bound, the waiters go on signed out,
// the writers get the thread, and the session is taken up once the keyring answers.
TEST_F(FirstRead, AHungKeyringIsCancelledAtTheBoundAndItsSessionArrivesLater) {
  store.set_hung(true);
  auto s = make_bounded(std::chrono::milliseconds(300));
  Outcome outcome;
  s->load_in_background(record(outcome));
  auto [token, waited] = settled_token(*s);
  EXPECT_EQ(token, std::nullopt);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(outcome.mutex);
    return outcome.loaded.has_value();
  }));
  {
    std::lock_guard lock(outcome.mutex);
    ASSERT_FALSE(*outcome.loaded);
    EXPECT_EQ(outcome.loaded->error().text,
              "failed to read session token: the keyring did not answer within 300 ms");
    EXPECT_TRUE(outcome.loaded->error().unanswered);
  }
  EXPECT_EQ(store.hung_calls(), 0) << "the read was cancelled, not left waiting";
  EXPECT_TRUE(s->stored_session_unread());

  // A hotkey start while it still hangs: bounded, signed out.
  EXPECT_FALSE(reload(*s));
  EXPECT_TRUE(late_loads().empty());
  // The keyring answers now: the next reload takes the session up as a late load.
  store.set_hung(false);
  EXPECT_TRUE(reload(*s));
  EXPECT_EQ(s->token(), "old");
  EXPECT_EQ(late_loads(), (std::vector<UserInfo>{{"u1", "a@b.c", "Ann"}}));
}

// A slow keyring whose answer is on its way when the bound passes: the waiters went on signed out; the
// session it finds is a late load.
TEST_F(FirstRead, AnAnswerAfterTheBoundIsALateLoad) {
  store.set_step_delay(std::chrono::milliseconds(400), false);
  auto s = make_bounded(std::chrono::milliseconds(300));
  Outcome outcome;
  s->load_in_background(record(outcome));
  EXPECT_EQ(settled_token(*s).first, std::nullopt);
  ASSERT_TRUE(eventually([&] { return !late_loads().empty(); }));
  EXPECT_EQ(s->token(), "old");
  std::lock_guard lock(outcome.mutex);
  ASSERT_TRUE(outcome.loaded);
  EXPECT_TRUE(*outcome.loaded);
  EXPECT_TRUE(outcome.late);
}

// Rereads asked while one is in flight share it: three hotkey presses and window shows against a keyring
// that never answers wait for one read, which ends at one bound, instead of queueing one bound each.
TEST_F(FirstRead, RereadsAskedDuringOneHungReadShareItsOutcome) {
  store.set_hung(true);
  // Wide enough that the second and third are asked before the first read's bound passes.
  auto s = make_bounded(std::chrono::seconds(2));
  ASSERT_FALSE(s->load());
  ASSERT_TRUE(s->stored_session_unread());
  const int opens = store.opens();
  using Clock = std::chrono::steady_clock;
  auto reread = [&s]() -> runtime::Task<std::pair<bool, Clock::time_point>> {
    const bool loaded = co_await s->reload_if_locked();
    co_return std::pair{loaded, Clock::now()};
  };
  auto first = rt.spawn(reread);
  ASSERT_TRUE(eventually([&] { return store.hung_calls() == 1; })) << "the first reread waits on the keyring";
  auto second = rt.spawn(reread);
  auto third = rt.spawn(reread);
  std::vector<std::pair<bool, Clock::time_point>> ended;
  for (auto* h : {&first, &second, &third}) {
    auto r = h->wait_blocking(std::chrono::seconds(30));
    ASSERT_TRUE(r);
    ended.push_back(*r);
  }
  for (const auto& [loaded, at] : ended) EXPECT_FALSE(loaded) << "nothing was read";
  EXPECT_EQ(store.opens(), opens + 1) << "one read served all three";
  EXPECT_EQ(store.hung_calls(), 0) << "and it was cancelled at its bound";
  const auto [earliest, latest] = std::minmax({ended[0].second, ended[1].second, ended[2].second});
  RecordProperty(
      "rereads_end_spread_us",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latest - earliest).count()));

  // The keyring answers again: the next press reads it (once) and the session arrives as a late load.
  store.set_hung(false);
  EXPECT_TRUE(reload(*s));
  EXPECT_EQ(store.opens(), opens + 2);
  EXPECT_EQ(late_loads(), (std::vector<UserInfo>{{"u1", "a@b.c", "Ann"}}));
}

// ---- a damaged stored value -----------------------------------------------------------------------------

TEST_F(SessionFixture, ADamagedStoredValueIsNoSessionAndAWarnLineSayingWhyWithoutTheValue) {
  struct Case {
    const char* what;
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"not JSON", "tok-0815-secret", "not JSON"},
      {"cut short", R"({"token":"tok-0815-secret","user":{"id":)", "not JSON"},
      {"no token", R"({"user":{"id":"u1","email":"a@b.c"}})", "missing field `token`"},
      {"token not a string", R"({"token":8150815,"user":{"id":"u1","email":"a@b.c"}})",
       "invalid type: integer, expected a string for field `token`"},
      {"token a record", R"({"token":{"t":"tok-0815-secret"},"user":{"id":"u1","email":"a@b.c"}})",
       "invalid type: map, expected a string for field `token`"},
      {"user not a record", R"({"token":"tok-0815-secret","user":"tok-0815-secret"})",
       "invalid type: string, expected struct UserInfo for field `user`"},
      {"user without e-mail", R"({"token":"tok-0815-secret","user":{"id":"u1"}})",
       "missing field `email` for field `user`"},
      {"array form, token a number", R"([8150815,["u1","a@b.c"]])",
       "invalid type: integer, expected a string for field `token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::LogCapture capture;
    SessionSlot fresh;
    FakeCredentialStore s;
    s.put(kService, kAccount, c.text);
    ASSERT_TRUE(load(fresh, s));
    EXPECT_EQ(**fresh.lock(), std::nullopt) << "signed out";
    EXPECT_EQ(s.get(kService, kAccount), c.text) << "the entry is left alone";
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, log::Level::Warn);
    EXPECT_EQ(capture.records()[0].text, "app_lib::auth::session: the stored session could not be read (" +
                                             c.why + "); signed out, the entry is left as it is");
    EXPECT_EQ(capture.lines()[0].find("0815"), std::string::npos) << "the stored value never reaches the log";
  }
  // A missing entry, an empty one and a readable one are no news.
  log::LogCapture capture;
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(R"({"token":"t","user":{"id":"u1","email":"a@b.c"}})")}) {
    SessionSlot fresh;
    FakeCredentialStore s;
    if (text) s.put(kService, kAccount, *text);
    ASSERT_TRUE(load(fresh, s));
  }
  EXPECT_TRUE(capture.records().empty());
}

// ---- the keyring's bound on the writers -----------------------------------------------------------------

class WriterBound : public FirstRead {
 protected:
  static constexpr std::chrono::milliseconds kBound{300};
  static constexpr const char* kSaveUnanswered =
      "failed to save session token: the keyring did not answer within 300 ms";
  static constexpr const char* kClearUnanswered =
      "failed to clear session token: the keyring did not answer within 300 ms";

  Result<void> ready_to_store(SessionStore& s) {
    return run<Result<void>>(
        [&s]() -> runtime::Task<Result<void>> { co_return co_await s.ready_to_store(); });
  }
  Result<void> ready_to_clear(SessionStore& s) {
    return run<Result<void>>(
        [&s]() -> runtime::Task<Result<void>> { co_return co_await s.ready_to_clear(); });
  }
};

// A keyring that stops answering, at the open or at a later step of the writer: every writer fails at the
// bound with the keyring's sentence, its calls cancelled, and nothing changes.
TEST_F(WriterBound, EachWriterEndsAtTheBoundWithTheKeyringsSentence) {
  enum class Writer { Save, Clear, ReadyToStore, ReadyToClear };
  struct Case {
    const char* what;
    Writer writer;
    Step hung;
    const char* error;
  };
  const Case cases[] = {
      {"save, open", Writer::Save, Step::Open, kSaveUnanswered},
      {"save, write", Writer::Save, Step::Write, kSaveUnanswered},
      {"clear, open", Writer::Clear, Step::Open, kClearUnanswered},
      {"clear, delete", Writer::Clear, Step::Delete, kClearUnanswered},
      {"check before a sign-in, open", Writer::ReadyToStore, Step::Open, kSaveUnanswered},
      {"check before a sign-in, lock check", Writer::ReadyToStore, Step::Check, kSaveUnanswered},
      {"check before a sign-out, open", Writer::ReadyToClear, Step::Open, kClearUnanswered},
      {"check before a sign-out, read", Writer::ReadyToClear, Step::Read, kClearUnanswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.put(kService, kAccount, kOld);
    SessionSlot fresh;
    SessionStore s(fresh, store, std::chrono::seconds(30), kBound);
    ASSERT_TRUE(s.load());
    store.set_hung(true, c.hung);
    const auto start = std::chrono::steady_clock::now();
    Result<void> r;
    switch (c.writer) {
      case Writer::Save:
        r = save(s, "new");
        break;
      case Writer::Clear:
        r = clear(s);
        break;
      case Writer::ReadyToStore:
        r = ready_to_store(s);
        break;
      case Writer::ReadyToClear:
        r = ready_to_clear(s);
        break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    RecordProperty(std::string("writer_ms_") + std::to_string(&c - cases),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_GE(took, kBound) << "not before its bound";
    EXPECT_EQ(store.hung_calls(), 0) << "the keyring's call was cancelled, not left waiting";
    EXPECT_EQ(s.token(), "old");
    store.set_hung(false, c.hung);
    EXPECT_EQ(store.get(kService, kAccount), kOld);
  }
}

// Each step answers within the bound, but not all of them together: the bound is the writer's.
TEST_F(WriterBound, TheBoundIsForTheWholeWriterNotForEachStep) {
  auto s = make_bounded(kBound);
  ASSERT_TRUE(s->load());
  store.set_step_delay(kBound * 2 / 3);
  EXPECT_EQ(save(*s, "new").error(), kSaveUnanswered);
  EXPECT_EQ(clear(*s).error(), kClearUnanswered);
  EXPECT_EQ(s->token(), "old");
  EXPECT_EQ(store.get(kService, kAccount), kOld);
}

// A person answering the unlock dialog takes as long as it takes: only the keyring's own work counts.
TEST_F(WriterBound, TheWaitForTheUnlockDialogDoesNotCount) {
  store.set_locked(true);
  store.set_prompt_answer(Answer::Wait);
  auto s = make_bounded(kBound);
  ASSERT_FALSE(s->load());
  auto saving = std::async(std::launch::async, [&] { return save(*s, "new"); });
  ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
  std::this_thread::sleep_for(kBound * 3);  // the answer comes well after the keyring's bound
  store.answer_prompts(Answer::Unlock);
  auto saved = saving.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(s->token(), "new");
}

// The check before a sign-in: a keyring that can take the session passes without a dialog; a locked one
// is unlocked through the dialog first, and a dismissed dialog ends the sign-in before the code is sent.
TEST_F(WriterBound, TheCheckBeforeASignInUnlocksTheKeyringFirst) {
  auto s = make_bounded(kBound);
  ASSERT_TRUE(ready_to_store(*s));
  EXPECT_EQ(store.prompts(), 0);

  store.set_locked(true);
  store.set_prompt_answer(Answer::Dismiss);
  EXPECT_EQ(ready_to_store(*s).error(), "failed to save session token: unlock dismissed (fake)");
  EXPECT_TRUE(store.locked());
  store.refuse(Step::Check);
  EXPECT_EQ(ready_to_store(*s).error(), "failed to save session token: check refused (fake)");
  store.refuse(Step::Check, false);
  store.refuse(Step::Open);
  EXPECT_EQ(ready_to_store(*s).error(), "keyring error: store unavailable (fake)");
  store.refuse(Step::Open, false);
  EXPECT_EQ(store.prompts(), 1);

  // Unlocked through the dialog while the start had found the old session locked: that session is not
  // loaded in the middle of the sign-in; a later reread still finds it.
  SessionSlot fresh;
  SessionStore locked(fresh, store, std::chrono::seconds(30), kBound);
  locked.on_late_load([this](const UserInfo& u) {
    std::lock_guard lock(mutex);
    late.push_back(u);
  });
  ASSERT_FALSE(locked.load());
  store.set_prompt_answer(Answer::Unlock);
  ASSERT_TRUE(ready_to_store(locked));
  EXPECT_FALSE(store.locked());
  EXPECT_EQ(locked.token(), std::nullopt);
  EXPECT_TRUE(late_loads().empty());
  EXPECT_TRUE(reload(locked));
  EXPECT_EQ(locked.token(), "old");
}

TEST_F(LockedStore, DestroyingTheStoreEndsAnUnansweredDialogWait) {
  store.set_prompt_answer(Answer::Wait);
  auto s = make();
  ASSERT_FALSE(s->load());
  s->unlock_in_background();
  ASSERT_TRUE(eventually([&] { return store.open_prompts() == 1; }));
  s.reset();  // would hang on the unanswered dialog
  EXPECT_EQ(store.open_prompts(), 0);
  EXPECT_TRUE(late_loads().empty());
}

}  // namespace
}  // namespace zz::auth
