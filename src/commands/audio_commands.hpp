#pragma once
// The microphone list for the Settings page. Runs on the main thread inside the dispatcher and blocks on the
// sound server for the two queries (about a millisecond locally).
#include <nlohmann/json.hpp>

#include "platform/audio_input.hpp"
#include "util/result.hpp"

namespace zz::commands {

// An array of {"id", "name", "is_default"} in the sound system's order, or
// "could not enumerate audio devices: {e}".
[[nodiscard]] Result<nlohmann::ordered_json> get_audio_devices(platform::AudioInput& input);

}  // namespace zz::commands
