// The session through the real Secret Service (gnome-keyring in a private D-Bus session).
#include <gtest/gtest.h>

#include "auth/session_steps.hpp"
#include "auth/session_store.hpp"
#include "platform/linux/secret_credential_store.hpp"

namespace zz::auth {
namespace {

TEST(SecretCredentialStore, SessionRoundTrip) {
  auto store = platform::linux_backend::make_secret_credential_store(&warn_keyring_bus_gave_up);
  ASSERT_TRUE(clear_session_token(*store)) << "a missing entry counts as deleted";

  SessionSlot slot;
  ASSERT_TRUE(SessionStore(slot, *store).load());
  EXPECT_EQ(get_token(slot), std::nullopt);

  ASSERT_TRUE(save_session(slot, *store, "tok-\xC3\xA9", {"u1", "a@b.c", "Ann"}));
  auto stored = load_session_token(*store);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(*stored,
            "{\"token\":\"tok-\xC3\xA9\",\"user\":{\"id\":\"u1\",\"email\":\"a@b.c\",\"name\":\"Ann\"}}");

  SessionSlot next_start;
  ASSERT_TRUE(SessionStore(next_start, *store).load());
  EXPECT_EQ(get_token(next_start), "tok-\xC3\xA9");
  EXPECT_EQ(get_session(next_start), (UserInfo{"u1", "a@b.c", "Ann"}));

  ASSERT_TRUE(save_session(slot, *store, "tok-2", {"u2", "b@b.c", ""})) << "a save replaces the one entry";
  EXPECT_EQ(load_session_token(*store)->value_or(""),
            R"({"token":"tok-2","user":{"id":"u2","email":"b@b.c","name":""}})");

  ASSERT_TRUE(clear_session(slot, *store));
  EXPECT_EQ(get_token(slot), std::nullopt);
  EXPECT_EQ(*load_session_token(*store), std::nullopt);
  EXPECT_TRUE(clear_session(slot, *store));
}

TEST(SecretCredentialStore, EmptySecretReadsAsNoSession) {
  auto store = platform::linux_backend::make_secret_credential_store(&warn_keyring_bus_gave_up);
  ASSERT_TRUE(store_session_token(*store, ""));
  EXPECT_EQ(*load_session_token(*store), std::nullopt);
  ASSERT_TRUE(clear_session_token(*store));
}

}  // namespace
}  // namespace zz::auth
