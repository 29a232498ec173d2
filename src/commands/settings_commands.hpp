#pragma once
// The settings commands of the front end. They run on the main thread one at a time (the dispatcher's
// synchronous commands), take the settings lock only to read, set, copy or replace, and never hold it across
// the file write, the start-at-login change or the hotkey configuration. Failures are returned, not logged.
#include <nlohmann/json.hpp>

#include "logging/targets.hpp"
#include "platform/app_dirs.hpp"
#include "platform/autostart.hpp"
#include "settings/app_settings.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "util/result.hpp"

namespace zz::commands {

inline constexpr std::string_view kCommandsTarget = log::target::kCommands;

// The live record in declaration order (the dispatcher writes it compact). Error: "lock error: {e}".
[[nodiscard]] Result<nlohmann::ordered_json> get_settings(state::AppState& state);

// Replaces the settings: switches start at login when auto_start changed (a failure is logged as a warning
// and the save goes on), applies the hotkey and mode, writes the file, then the live record. Reply null.
// Errors: those of write_settings_file (the live record is then unchanged) and "lock error: {e}".
[[nodiscard]] Result<nlohmann::ordered_json> save_settings(state::AppState& state,
                                                           state::HotkeyManager& hotkey,
                                                           platform::Autostart& autostart,
                                                           const platform::AppDirs& dirs,
                                                           const settings::AppSettings& next);

// Marks the onboarding done in memory first, then writes the file; logs INFO "onboarding completed and
// saved". Reply null. Errors: "lock error: {e}" and those of write_settings_file (the flag stays set).
[[nodiscard]] Result<nlohmann::ordered_json> complete_onboarding(state::AppState& state,
                                                                 const platform::AppDirs& dirs);

}  // namespace zz::commands
