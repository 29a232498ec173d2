#include "commands/settings_commands.hpp"

#include "logging/log.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

namespace zz::commands {

Result<nlohmann::ordered_json> get_settings(state::AppState& state) {
  settings::AppSettings copy;
  {
    auto lock = state.app_settings.lock();
    if (!lock) return fail(state::lock_error(lock.error()));
    copy = **lock;
  }
  return settings::to_ordered_json(copy);
}

Result<nlohmann::ordered_json> save_settings(state::AppState& state, state::HotkeyManager& hotkey,
                                             platform::Autostart& autostart, const platform::AppDirs& dirs,
                                             const settings::AppSettings& next) {
  // 1. The current auto_start; a poisoned lock counts as false.
  bool current_auto_start = false;
  {
    auto lock = state.app_settings.lock();
    if (lock) current_auto_start = (*lock)->auto_start;
  }
  // 2. Start at login only when it changed. A failure does not stop the save, but it is not silent either.
  if (next.auto_start != current_auto_start) {
    if (next.auto_start) {
      if (auto r = autostart.enable(); !r)
        log::warn(kCommandsTarget, "autostart enable failed: {}", r.error());
    } else {
      if (auto r = autostart.disable(); !r)
        log::warn(kCommandsTarget, "autostart disable failed: {}", r.error());
    }
  }
  // 3. The hook reads the new pair at its next key event.
  hotkey.set_hotkey_config(next.hotkey_key, next.recording_mode);
  // 4. The file first; the live record changes only after a successful write.
  if (auto r = settings::write_settings_file(dirs, next); !r) return fail(r.error());
  // 5.
  {
    auto lock = state.app_settings.lock();
    if (!lock) return fail(state::lock_error(lock.error()));
    **lock = next;
  }
  return nullptr;
}

Result<nlohmann::ordered_json> complete_onboarding(state::AppState& state, const platform::AppDirs& dirs) {
  settings::AppSettings copy;
  {
    auto lock = state.app_settings.lock();
    if (!lock) return fail(state::lock_error(lock.error()));
    (*lock)->has_completed_onboarding = true;
    copy = **lock;
  }
  if (auto r = settings::write_settings_file(dirs, copy); !r) return fail(r.error());
  log::info(kCommandsTarget, "onboarding completed and saved");
  return nullptr;
}

}  // namespace zz::commands
