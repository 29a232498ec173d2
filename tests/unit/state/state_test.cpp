#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "state/app_state.hpp"
#include "support/poison.hpp"

namespace fs = std::filesystem;
using zz::settings::AppSettings;
using zz::state::ActiveRecording;
using zz::state::AppState;
using zz::state::StartInProgress;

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
  EXPECT_EQ(s.starts_in_progress.load(), 0);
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

// A start under way counts as a recording until it stored its own or gave up, whichever way it leaves.
TEST(RecordingSlot, HeldOrStartingFollowsTheSlotAndTheStartsUnderWay) {
  AppState s;
  EXPECT_FALSE(zz::state::recording_held_or_starting(s));
  {
    StartInProgress first(s);
    EXPECT_TRUE(zz::state::recording_held_or_starting(s));
    {
      StartInProgress second(s);
      EXPECT_EQ(s.starts_in_progress.load(), 2);
    }
    EXPECT_TRUE(zz::state::recording_held_or_starting(s));
    *s.active_recording.lock_ignoring_poison() = ActiveRecording{.id = 7};
  }
  EXPECT_EQ(s.starts_in_progress.load(), 0);
  EXPECT_TRUE(zz::state::recording_held_or_starting(s));
  s.active_recording.lock_ignoring_poison()->reset();
  EXPECT_FALSE(zz::state::recording_held_or_starting(s));
  // A start that gives up by an exception is uncounted too.
  try {
    StartInProgress failing(s);
    throw std::runtime_error("microphone refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(s.starts_in_progress.load(), 0);
  // A poisoned slot reads as empty.
  *s.active_recording.lock_ignoring_poison() = ActiveRecording{.id = 8};
  zz::testing::poison(s.active_recording);
  EXPECT_FALSE(zz::state::recording_held_or_starting(s));
}
