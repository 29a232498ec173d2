#include "hotkey/escape_shortcut.hpp"

#include <gtest/gtest.h>

#include "logging/capture.hpp"
#include "platform/fake/fake_global_shortcuts.hpp"

using zz::hotkey::EscapeShortcut;
using zz::log::Level;
using zz::state::HotkeyManager;

TEST(EscapeShortcut, FollowsTheRecordingFlagAndLogsARefusal) {
  zz::log::LogCapture capture;
  zz::platform::fake::FakeGlobalShortcuts shortcuts;
  HotkeyManager m;
  EscapeShortcut escape(m, shortcuts);
  // Escape follows the recording flag: a start that comes after its stop registers nothing.
  escape.register_esc_shortcut();
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  m.is_recording() = true;
  escape.register_esc_shortcut();
  EXPECT_TRUE(shortcuts.is_registered("Escape"));
  escape.register_esc_shortcut();  // held already: not asked for twice
  m.is_recording() = false;
  escape.unregister_esc_shortcut();
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  // Releasing what is not registered is silent.
  escape.unregister_esc_shortcut();
  EXPECT_TRUE(capture.records().empty());
  // A refused registration is a warning with the desktop's text; the caller goes on.
  shortcuts.set_refusing(true);
  m.is_recording() = true;
  escape.register_esc_shortcut();
  EXPECT_FALSE(shortcuts.is_registered("Escape"));
  EXPECT_TRUE(capture.contains(
      Level::Warn, "app_lib::hotkey::manager: register Esc shortcut failed: shortcut already taken"));
}
