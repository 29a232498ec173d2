#pragma once
// Log targets of the capture module and of the normalisation (which runs as part of the recording stop).
#include <string_view>

namespace zz::audio {

inline constexpr std::string_view kCaptureTarget = "app_lib::audio::capture";
inline constexpr std::string_view kCommandsTarget = "app_lib::commands";

}  // namespace zz::audio
