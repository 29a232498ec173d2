#pragma once
// Microphone input: the input devices, the default one, what each device can deliver, and capture streams
// that hand buffers of interleaved samples to a callback on the backend's own thread. Owner: whoever builds
// the backend (the shell at start-up, or a test); it is shared by the prewarm thread, the capture threads and
// the command thread, so every method may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace zz::platform {

// The ten formats a device can report; only I16 and F32 are ever opened.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  bool operator==(const BufferSizeRange&) const = default;
};

// One supported input configuration of a device.
struct InputConfigRange {
  SampleFormat sample_format = SampleFormat::I16;
  std::uint16_t channels = 1;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::optional<BufferSizeRange> buffer_size;  // nullopt: not known
  bool operator==(const InputConfigRange&) const = default;
};

// An input device as the backend lists it. `handle` is the backend's own key for it (the source name on
// PulseAudio); `name` is what users and settings know it by, nullopt when it cannot be read.
struct InputDevice {
  std::string handle;
  std::optional<std::string> name;
};

// What a stream is opened with; the buffer size is always the backend's default.
struct StreamConfig {
  SampleFormat sample_format = SampleFormat::I16;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  bool operator==(const StreamConfig&) const = default;
};

// One delivered buffer of interleaved samples, in the type the stream was built for (I16 or F32). The span is
// valid only during the callback.
using SampleBuffer = std::variant<std::span<const std::int16_t>, std::span<const float>>;

// A capture stream. Destroying it releases the device: it stops, and once the destructor has returned neither
// callback runs again (it waits for a callback in progress).
class InputStream {
 public:
  virtual ~InputStream() = default;
  [[nodiscard]] virtual Result<void> play() = 0;
  [[nodiscard]] virtual Result<void> pause() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  using DataCallback = std::function<void(const SampleBuffer&)>;
  using ErrorCallback = std::function<void(const std::string& error)>;

  // The capture devices that are microphones, in the backend's order (loopbacks of outputs are left out).
  // The error is a display text such as "Connection refused".
  [[nodiscard]] virtual Result<std::vector<InputDevice>> input_devices() = 0;
  // The system's default input device; nullopt when there is none (or it cannot be had).
  [[nodiscard]] virtual std::optional<InputDevice> default_input_device() = 0;
  [[nodiscard]] virtual Result<std::vector<InputConfigRange>> supported_input_configs(
      const InputDevice& device) = 0;
  // Opens (but does not start) a stream. Only I16 and F32 can be built. The callbacks run on the backend's
  // thread, one call at a time.
  [[nodiscard]] virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                                const StreamConfig& config,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) = 0;
};

}  // namespace zz::platform
