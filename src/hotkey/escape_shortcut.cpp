#include "hotkey/escape_shortcut.hpp"

#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::hotkey {

EscapeShortcut::EscapeShortcut(state::HotkeyManager& manager, platform::GlobalShortcuts& shortcuts)
    : manager_(manager), shortcuts_(shortcuts) {}

void EscapeShortcut::sync_escape_shortcut() {
  std::unique_lock lock(mutex_);
  ++sync_.changes;
  if (sync_.busy) return;  // the caller at work sees the new count and applies the flag as it is now
  sync_.busy = true;
  for (;;) {
    const std::uint64_t seen = sync_.changes;
    bool held = sync_.maybe_held;
    lock.unlock();
    const bool want = manager_.is_recording().load();
    if (want && !held) {
      if (auto r = shortcuts_.register_shortcut(kEscapeShortcut); !r)
        log::warn(log::target::kHotkeyManager, "register Esc shortcut failed: {}", r.error());
      // Even a refusal may have been late rather than final (the desktop's main thread was busy): the
      // release below is then still sent.
      held = true;
    } else if (!want) {
      // Always sent: a registration made elsewhere, or one that timed out and then went through, goes too.
      (void)shortcuts_.unregister_shortcut(kEscapeShortcut);
      held = false;
    }
    lock.lock();
    sync_.maybe_held = held;
    if (sync_.changes == seen) {
      sync_.busy = false;
      return;
    }
  }
}

}  // namespace zz::hotkey
