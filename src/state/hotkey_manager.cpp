#include "state/hotkey_manager.hpp"

#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::state {

HotkeyManager::HotkeyManager() : config_(std::make_shared<util::Guarded<HotkeyConfig>>()) {}

HotkeyConfig HotkeyManager::current_config() const { return *config_->lock_ignoring_poison(); }

void HotkeyManager::set_hotkey_config(settings::HotkeyKey key, settings::RecordingMode mode) {
  auto lock = config_->lock_ignoring_poison();
  lock->hotkey_key = key;
  lock->recording_mode = mode;
  // Logged under the lock, so the log shows the changes in the order they were stored.
  log::info(log::target::kHotkeyManager, "hotkey config updated: {} + {}", settings::debug_name(key),
            settings::debug_name(mode));
}

void HotkeyManager::register_esc_shortcut(platform::GlobalShortcuts& shortcuts) { sync_escape(shortcuts); }

void HotkeyManager::unregister_esc_shortcut(platform::GlobalShortcuts& shortcuts) { sync_escape(shortcuts); }

void HotkeyManager::sync_escape(platform::GlobalShortcuts& shortcuts) {
  std::unique_lock lock(escape_mutex_);
  ++escape_.changes;
  if (escape_.busy) return;  // the caller at work sees the new count and applies the flag as it is now
  escape_.busy = true;
  for (;;) {
    const std::uint64_t seen = escape_.changes;
    bool held = escape_.maybe_held;
    lock.unlock();
    const bool want = is_recording_.load();
    if (want && !held) {
      if (auto r = shortcuts.register_shortcut(kEscapeShortcut); !r)
        log::warn(log::target::kHotkeyManager, "register Esc shortcut failed: {}", r.error());
      // Even a refusal may have been late rather than final (the desktop's main thread was busy): the
      // release below is then still sent.
      held = true;
    } else if (!want) {
      // Always sent: a registration made elsewhere, or one that timed out and then went through, goes too.
      (void)shortcuts.unregister_shortcut(kEscapeShortcut);
      held = false;
    }
    lock.lock();
    escape_.maybe_held = held;
    if (escape_.changes == seen) {
      escape_.busy = false;
      return;
    }
  }
}

}  // namespace zz::state
