#include "state/hotkey_manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "logging/capture.hpp"

using zz::log::Level;
using zz::settings::HotkeyKey;
using zz::settings::RecordingMode;
using zz::state::HotkeyConfig;
using zz::state::HotkeyManager;

TEST(HotkeyManager, StartsInHoldModeWithCapsLockAndNoRecording) {
  HotkeyManager m;
  EXPECT_EQ(m.current_config(), (HotkeyConfig{RecordingMode::Hold, HotkeyKey::CapsLock}));
  EXPECT_FALSE(m.is_recording().load());
  EXPECT_FALSE(m.registered().has_value());
}

TEST(HotkeyManager, SetConfigReachesTheSharedHandleAndIsLogged) {
  zz::log::LogCapture capture;
  HotkeyManager m;
  auto hook_side = m.config();  // what the hook thread holds
  m.set_hotkey_config(HotkeyKey::Control, RecordingMode::Toggle);
  EXPECT_EQ(*hook_side->lock_ignoring_poison(), (HotkeyConfig{RecordingMode::Toggle, HotkeyKey::Control}));
  m.set_hotkey_config(HotkeyKey::Shift, RecordingMode::Hold);
  EXPECT_EQ(m.current_config(), (HotkeyConfig{RecordingMode::Hold, HotkeyKey::Shift}));
  EXPECT_TRUE(
      capture.contains(Level::Info, "app_lib::hotkey::manager: hotkey config updated: Control + Toggle"));
  EXPECT_TRUE(capture.contains(Level::Info, "app_lib::hotkey::manager: hotkey config updated: Shift + Hold"));
  // A reader on another thread sees a whole pair, never half of one.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000 && !stop; ++i)
      m.set_hotkey_config(i % 2 ? HotkeyKey::Control : HotkeyKey::CapsLock,
                          i % 2 ? RecordingMode::Toggle : RecordingMode::Hold);
  });
  for (int i = 0; i < 2000; ++i) {
    auto c = *hook_side->lock_ignoring_poison();
    ASSERT_EQ(c.hotkey_key == HotkeyKey::Control, c.recording_mode == RecordingMode::Toggle);
  }
  stop = true;
  writer.join();
}

TEST(HotkeyManager, OneExchangeDecidesEachRequest) {
  HotkeyManager m;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (!m.is_recording().exchange(true)) ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}
