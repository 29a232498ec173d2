// The session store on the libsecret backend when the session bus has no working Secret Service: none at all,
// or one the bus can start but that never claims its name, so the bus gives up on its start (after 1 s on
// this test's private bus, after 25 s on a desktop's). Each case sets the bus's services folder itself.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "auth/session_steps.hpp"
#include "auth/session_store.hpp"
#include "logging/capture.hpp"
#include "platform/linux/secret_credential_store.hpp"
#include "runtime/runtime.hpp"

namespace zz::auth {
namespace {

using namespace std::chrono_literals;

constexpr char kBusGaveUp[] =
    "Error calling StartServiceByName for org.freedesktop.secrets: Failed to activate service "
    "'org.freedesktop.secrets': timed out (service_start_timeout=1000ms)";
constexpr char kAbsent[] = "The name org.freedesktop.secrets was not provided by any .service files";

std::filesystem::path service_file() {
  const char* dir = std::getenv("ZZ_TEST_BUS_SERVICES");
  return std::filesystem::path(dir != nullptr ? dir : "") / "org.freedesktop.secrets.service";
}

// Makes the bus read its services folder again now, rather than whenever it notices the change.
void reload_bus_config() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  ASSERT_TRUE(reply) << error->message;
  g_variant_unref(reply);
}

class NoKeyring : public ::testing::Test {
 protected:
  // `activatable`: the bus knows a Secret Service to start, a program that never claims the name.
  static void set_up_bus(bool activatable) {
    ASSERT_NE(std::getenv("ZZ_TEST_BUS_SERVICES"), nullptr) << "run under the test's own bus (ctest)";
    std::filesystem::remove(service_file());
    if (activatable) {
      std::ofstream(service_file()) << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 30\n";
    }
    reload_bus_config();
  }

  Result<void> run(runtime::Task<Result<void>> step) {
    auto r = runtime::block_on(rt, std::move(step), std::chrono::minutes(1));
    if (!r) return fail("the step did not end");
    return *r;
  }

  log::LogCapture log;
  std::unique_ptr<platform::CredentialStore> store =
      platform::linux_backend::make_secret_credential_store(&warn_keyring_bus_gave_up);
  runtime::Runtime rt{2};
  SessionSlot slot;
};

TEST_F(NoKeyring, AServiceTheBusGivesUpOnFailsEachStepAsAKeyringThatDoesNotAnswer) {
  ASSERT_NO_FATAL_FAILURE(set_up_bus(true));
  const std::string warning =
      std::string(
          "app_lib::auth::session: the bus gave up on the Secret Service, counted as a keyring that "
          "did not answer: ") +
      kBusGaveUp;

  // A caller without a bound hears the bus's text as soon as the bus gives up.
  auto opened = store->open(kCredentialService, kCredentialAccount);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kBusGaveUp);

  // Through the session store each step ends as at its bound: the read counts as unanswered (to be read
  // again later), the writers fail with the sentence the page shows, and the bus's text is in the log.
  SessionStore sessions(slot, *store);
  auto loaded = sessions.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text, "failed to read session token: the keyring did not answer within 5 s");
  EXPECT_TRUE(loaded.error().unanswered);
  EXPECT_TRUE(sessions.stored_session_unread());

  EXPECT_EQ(run(sessions.ready_to_store()).error(),
            "failed to save session token: the keyring did not answer within 5 s");
  EXPECT_EQ(run(sessions.save("tok", {"u1", "a@b.c", "Ann"})).error(),
            "failed to save session token: the keyring did not answer within 5 s");
  EXPECT_EQ(run(sessions.clear()).error(),
            "failed to clear session token: the keyring did not answer within 5 s");
  EXPECT_EQ(sessions.token(), std::nullopt);

  EXPECT_EQ(log.count(log::Level::Warn, warning), 5u) << "one line for each call the bus gave up on";
}

TEST_F(NoKeyring, AnAbsentServiceIsAKeyringErrorAtOnce) {
  ASSERT_NO_FATAL_FAILURE(set_up_bus(false));
  const std::string error = std::string("keyring error: ") + kAbsent;

  SessionStore sessions(slot, *store);
  auto loaded = sessions.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text, error);
  EXPECT_FALSE(loaded.error().unanswered);
  EXPECT_EQ(run(sessions.ready_to_store()).error(), error);
  EXPECT_EQ(run(sessions.save("tok", {"u1", "a@b.c", "Ann"})).error(), error);
  EXPECT_EQ(run(sessions.clear()).error(), error);
  EXPECT_EQ(sessions.token(), std::nullopt);

  for (const auto& r : log.records()) EXPECT_NE(r.level, log::Level::Warn) << r.text;
}

}  // namespace
}  // namespace zz::auth
