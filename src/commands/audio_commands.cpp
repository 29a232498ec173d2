#include "commands/audio_commands.hpp"

#include "audio/device_selection.hpp"

namespace zz::commands {

Result<nlohmann::ordered_json> get_audio_devices(platform::AudioInput& input) {
  auto devices = audio::list_audio_devices(input);
  if (!devices) return fail(devices.error());
  auto out = nlohmann::ordered_json::array();
  for (const auto& d : *devices) out.push_back(audio::to_json(d));
  return out;
}

}  // namespace zz::commands
