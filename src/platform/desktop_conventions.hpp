#pragma once
// What differs in the words and looks of the desktop the program is built for: where a user is sent to look
// at a refused microphone, and whether the main window's title bar carries a title. Plain constants, chosen
// when the program is built, so that every layer may read them.
#include <string_view>

namespace zz::platform::desktop {

#if defined(_WIN32)
// The microphone privacy page of the Windows Settings app.
inline constexpr std::string_view kMicrophoneRefused =
    "Windows is blocking microphone access for Zeru Zavuz. Open Settings \xe2\x86\x92 Privacy & security "
    "\xe2\x86\x92 Microphone and turn it on.";
inline constexpr std::string_view kMicrophoneSettingsName = "Windows Settings";
// Windows shows the program's icon in an empty title bar.
inline constexpr bool kMainWindowTitled = false;
#else
// There is no privacy page: the sound server itself refused the stream, and the desktop's sound settings
// (the input device, its mute) are where a user looks.
inline constexpr std::string_view kMicrophoneRefused =
    "The sound server refused microphone access for Zeru Zavuz. Open your desktop's sound settings and check "
    "the input device and that it is not muted.";
inline constexpr std::string_view kMicrophoneSettingsName = "sound settings";
// X11 window managers name an untitled window "Unnamed Window" in title bars and task switchers.
inline constexpr bool kMainWindowTitled = true;
#endif

}  // namespace zz::platform::desktop
