// The texts the lifecycle handlers log: the hotkey event line's debug forms.
#include <gtest/gtest.h>

#include <string>

#include "app/lifecycle.hpp"

namespace {

using zz::platform::ShortcutState;

TEST(LifecycleForms, HotkeyEventNamesModifiersKeyAndTheSameIdentifierForPressAndRelease) {
  const auto [pressed_shortcut, pressed] = zz::app::shortcut_debug_forms("Escape", ShortcutState::Pressed);
  const auto [released_shortcut, released] = zz::app::shortcut_debug_forms("Escape", ShortcutState::Released);
  const std::string id = "3082514982";  // FNV-1a of "Escape"
  EXPECT_EQ(pressed_shortcut, "Shortcut { mods: Modifiers(0x0), key: Escape, id: " + id + " }");
  EXPECT_EQ(released_shortcut, pressed_shortcut);
  EXPECT_EQ(pressed, "ShortcutEvent { id: " + id + ", state: Pressed }");
  EXPECT_EQ(released, "ShortcutEvent { id: " + id + ", state: Released }");

  const auto [with_mods, ev] = zz::app::shortcut_debug_forms("ctrl+shift+KeyA", ShortcutState::Pressed);
  EXPECT_TRUE(with_mods.starts_with("Shortcut { mods: Modifiers(CTRL | SHIFT), key: KeyA, id: "))
      << with_mods;
  EXPECT_NE(with_mods, pressed_shortcut);
}

}  // namespace
