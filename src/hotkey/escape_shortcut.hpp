#pragma once
// Escape's registration with the desktop, held exactly while a recording runs (`is_recording`). The desktop
// carries out each change on its main thread, so a start's registration and a stop's release asked for from
// two threads could arrive in either order: sync_escape_shortcut lets one caller at a time talk to the
// desktop and go on until the flag stops changing, so the last change asked for is the one that stays; a
// caller that finds another at work leaves its change to it and returns at once. Owner: the hotkey requests
// (one for the run), shared with the recorder through a callback the app wires. Locks: mutex_ guards sync_
// only and is never held while the desktop is called.
#include <cstdint>
#include <mutex>

#include "platform/global_shortcuts.hpp"
#include "state/hotkey_manager.hpp"

namespace zz::hotkey {

// The one shortcut this program registers with the desktop: Escape, no modifiers.
inline constexpr const char* kEscapeShortcut = "Escape";

class EscapeShortcut {
 public:
  EscapeShortcut(state::HotkeyManager& manager, platform::GlobalShortcuts& shortcuts);
  EscapeShortcut(const EscapeShortcut&) = delete;
  EscapeShortcut& operator=(const EscapeShortcut&) = delete;

  // Brings the desktop's registration of Escape in line with `is_recording` as it is when the call runs (call
  // it after changing the flag). A refused registration is logged as WARN "register Esc shortcut failed: {}";
  // a failed release is dropped.
  void sync_escape_shortcut();
  // The start tasks' call, after raising the flag: registers Escape, or releases it when a stop or cancel has
  // already taken the flag back.
  void register_esc_shortcut() { sync_escape_shortcut(); }
  // The stop, cancel and soft cap's call, after clearing the flag: releases Escape, or keeps (registers) it
  // when a newer start has raised the flag again.
  void unregister_esc_shortcut() { sync_escape_shortcut(); }

 private:
  state::HotkeyManager& manager_;
  platform::GlobalShortcuts& shortcuts_;

  struct Sync {
    std::uint64_t changes = 0;  // calls so far; the caller at work compares it after each change it made
    bool busy = false;          // a caller is talking to the desktop
    bool maybe_held = false;    // a registration was asked for since the last release (it may have failed)
  };
  std::mutex mutex_;  // guards sync_; never held while the desktop is called
  Sync sync_;
};

}  // namespace zz::hotkey
