#include "audio/device_selection.hpp"

#include <algorithm>
#include <tuple>

namespace zz::audio {

using platform::InputConfigRange;
using platform::SampleFormat;

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

std::string device_name_or_unknown(const platform::InputDevice& device) {
  return device.name ? *device.name : std::string(kUnknownDevice);
}

Result<platform::InputDevice> select_input_device(platform::AudioInput& input,
                                                  const std::optional<std::string>& device_id) {
  if (!device_id) {
    auto device = input.default_input_device();
    if (!device) return fail(std::string(kNoMicrophone));
    return *device;
  }
  auto devices = input.input_devices();
  if (!devices) return fail("could not enumerate audio devices: " + devices.error());
  for (auto& d : *devices)
    if (d.name && *d.name == *device_id) return std::move(d);
  // A setting saved when devices were offered by the backend's own key (the source name on PulseAudio).
  for (auto& d : *devices)
    if (d.handle == *device_id) return std::move(d);
  return fail("audio device not found: " + *device_id);
}

namespace {

int format_rank(SampleFormat f) {
  if (f == SampleFormat::I16) return 0;
  if (f == SampleFormat::F32) return 1;
  return 2;
}

std::uint32_t channel_rank(std::uint16_t channels) { return channels == 1 ? 0u : channels; }

bool holds_target(const InputConfigRange& r) {
  return r.min_sample_rate <= kTargetSampleRate && kTargetSampleRate <= r.max_sample_rate;
}

std::uint32_t rate_distance(const InputConfigRange& r) {
  if (holds_target(r)) return 0;
  // Measured from the minimum whichever side of 16000 the range lies on.
  return r.min_sample_rate > kTargetSampleRate ? r.min_sample_rate - kTargetSampleRate
                                               : kTargetSampleRate - r.min_sample_rate;
}

}  // namespace

Result<CachedInputConfig> choose_input_config(std::span<const InputConfigRange> ranges) {
  if (ranges.empty()) return fail("device has no usable input configurations");
  std::vector<const InputConfigRange*> sorted;
  sorted.reserve(ranges.size());
  for (const auto& r : ranges) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const InputConfigRange* a, const InputConfigRange* b) {
    return std::tuple(format_rank(a->sample_format), channel_rank(a->channels), rate_distance(*a)) <
           std::tuple(format_rank(b->sample_format), channel_rank(b->channels), rate_distance(*b));
  });
  const InputConfigRange& best = *sorted.front();
  return CachedInputConfig{
      .sample_format = best.sample_format,
      .channels = best.channels,
      .sample_rate = holds_target(best) ? kTargetSampleRate : best.min_sample_rate,
      .buffer_size = best.buffer_size,
  };
}

Result<std::vector<AudioDevice>> list_audio_devices(platform::AudioInput& input) {
  std::string default_name;
  if (auto def = input.default_input_device(); def && def->name) default_name = *def->name;
  auto devices = input.input_devices();
  if (!devices) return fail("could not enumerate audio devices: " + devices.error());
  std::vector<AudioDevice> out;
  out.reserve(devices->size());
  for (const auto& d : *devices) {
    std::string name = device_name_or_unknown(d);
    const bool is_default = name == default_name;
    out.push_back({name, name, is_default});
  }
  return out;
}

}  // namespace zz::audio
