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

}  // namespace zz::state
