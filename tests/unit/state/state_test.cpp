#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "state/app_state.hpp"

namespace fs = std::filesystem;
using zz::settings::AppSettings;
using zz::state::AppState;

TEST(AppState, BuildGivesTheInitialValuesAndTheClient) {
  auto built = zz::state::build_app_state();
  ASSERT_TRUE(built) << built.error();
  auto& s = **built;
  ASSERT_TRUE(s.http_client);
  EXPECT_EQ(s.http_client->options().user_agent, "zeru-zavuz/1.0.0");
  EXPECT_EQ(s.http_client->options().connect_timeout, std::chrono::seconds(10));
  auto flag = *s.cancel_flag.lock_ignoring_poison();
  ASSERT_TRUE(flag);
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(s.active_recording.lock_ignoring_poison()->has_value());
  EXPECT_FALSE(s.auth_session.lock_ignoring_poison()->has_value());
  EXPECT_EQ(*s.app_settings.lock_ignoring_poison(), AppSettings{});
}

TEST(AppState, ClientFailureIsReportedForTheCallerToAbort) {
  auto built = zz::state::build_app_state(fs::path("/nonexistent/zz-ca.pem"));
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().starts_with("HTTP client must build with valid defaults: ")) << built.error();
}

TEST(AppState, LockErrorText) {
  EXPECT_EQ(zz::state::lock_error(zz::util::kPoisonedLock),
            "lock error: poisoned lock: another task failed inside");
}
