#pragma once
// Finding the microphone and choosing the format it is opened in. Pure logic over the audio input interface;
// every call blocks on the backend.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_device.hpp"
#include "platform/audio_input.hpp"
#include "util/result.hpp"

namespace zz::audio {

// The recording start recognises this exact text and reports the code "no_microphone".
inline constexpr std::string_view kNoMicrophone = "NO_MICROPHONE";
inline constexpr std::string_view kUnknownDevice = "Unknown";
inline constexpr std::uint32_t kTargetSampleRate = 16000;

// The chosen configuration of one device; a small value, copied and never shared.
struct CachedInputConfig {
  platform::SampleFormat sample_format = platform::SampleFormat::I16;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = kTargetSampleRate;
  std::optional<platform::BufferSizeRange> buffer_size;
  bool operator==(const CachedInputConfig&) const = default;
};

// "I8", "I16", ... "F64".
[[nodiscard]] std::string_view sample_format_name(platform::SampleFormat format);

// The device's name, or "Unknown" when it cannot be read.
[[nodiscard]] std::string device_name_or_unknown(const platform::InputDevice& device);

// With an id: the first listed device whose name equals it byte for byte ("could not enumerate audio devices:
// {}", "audio device not found: {}"); without: the default device, or "NO_MICROPHONE".
[[nodiscard]] Result<platform::InputDevice> select_input_device(platform::AudioInput& input,
                                                                const std::optional<std::string>& device_id);

// Ranks the ranges by format (I16, F32, others), then channels (mono first, then by count), then distance of
// the range from 16000 Hz; a stable sort, so equal keys keep the reported order.
[[nodiscard]] Result<CachedInputConfig> choose_input_config(
    std::span<const platform::InputConfigRange> ranges);

// The device list for the front end, in the backend's order; "could not enumerate audio devices: {}".
[[nodiscard]] Result<std::vector<AudioDevice>> list_audio_devices(platform::AudioInput& input);

}  // namespace zz::audio
