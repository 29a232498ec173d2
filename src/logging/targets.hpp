#pragma once
// Every log target of the program, in one place: a record's target names the module it comes from, and the
// log filter ("app_lib::audio::capture=debug") selects by these names, so they must not drift apart.
#include <string_view>

namespace zz::log::target {

inline constexpr std::string_view kApp = "app_lib";  // start-up and lifecycle
inline constexpr std::string_view kCommands = "app_lib::commands";
inline constexpr std::string_view kAsrClient = "app_lib::asr::client";
inline constexpr std::string_view kAuthSession = "app_lib::auth::session";
inline constexpr std::string_view kAudioCapture = "app_lib::audio::capture";
inline constexpr std::string_view kHotkeyManager = "app_lib::hotkey::manager";
inline constexpr std::string_view kKeyboardHook = "app_lib::hotkey::double_control_win";
inline constexpr std::string_view kClipboardPaste = "app_lib::output::clipboard_paste";
inline constexpr std::string_view kShell = "app_lib::shell";
inline constexpr std::string_view kShellEvents = "app_lib::shell::events";  // each event delivered to a page
inline constexpr std::string_view kStorageDb = "app_lib::storage::db";
inline constexpr std::string_view kTray = "app_lib::tray::tray";

}  // namespace zz::log::target
