#pragma once
// One entry of the input device list shown to the front end.
#include <nlohmann/json.hpp>
#include <string>

namespace zz::audio {

struct AudioDevice {
  std::string id;    // the device name: the value the audio_device_id setting takes to select it
  std::string name;  // the device name again ("Unknown" when it cannot be read, and then also the id)
  bool is_default = false;
  bool operator==(const AudioDevice&) const = default;
};

// {"id", "name", "is_default"} in this order.
[[nodiscard]] inline nlohmann::ordered_json to_json(const AudioDevice& d) {
  nlohmann::ordered_json j;
  j["id"] = d.id;
  j["name"] = d.name;
  j["is_default"] = d.is_default;
  return j;
}

}  // namespace zz::audio
