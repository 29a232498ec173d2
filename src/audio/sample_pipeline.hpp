#pragma once
// The capture's sample pipeline: every buffer the device delivers becomes 16 kHz mono signed 16-bit PCM, is
// cut into 3200-byte chunks (100 ms), and each chunk is sent after its level. Pure logic: the senders are
// plain functions, so the same code serves the capture thread, the tests and the benchmarks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zz::audio {

// 16 kHz mono signed 16-bit little-endian samples; a chunk is exactly 1600 samples.
inline constexpr std::size_t kChunkBytes = 3200;
inline constexpr std::size_t kChunkSamples = kChunkBytes / 2;
using PcmBytes = std::vector<std::uint8_t>;

// Float samples clamped to [-1, 1], scaled by 32767 in single precision and truncated toward zero; NaN gives
// 0.
[[nodiscard]] std::int16_t f32_to_i16(float sample);
void convert_f32_samples(std::span<const float> in, std::vector<std::int16_t>& out);

// One sample per frame of `channels` samples: their 32-bit sum divided by the channel count, truncated toward
// zero. A trailing short frame is still divided by the full channel count.
void downmix_to_mono(std::span<const std::int16_t> samples, std::size_t channels,
                     std::vector<std::int16_t>& out);
[[nodiscard]] std::vector<std::int16_t> downmix_to_mono(std::span<const std::int16_t> samples,
                                                        std::size_t channels);

// Linear interpolation of one buffer by itself to 16000 Hz: floor(n / ratio) samples, the first equal to the
// first input, the last input repeated where the interpolation would reach past it.
void resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                     std::vector<std::int16_t>& out);
[[nodiscard]] std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> samples,
                                                        std::uint32_t source_rate);

// Level of one chunk, 0 to 1: min(RMS / 32768 * 6, 1); 1.0 from an RMS of about 5461 up.
[[nodiscard]] float chunk_level(std::span<const std::uint8_t> chunk);

// Where the chunks and levels go. A sender whose receiver is gone drops the value; it never blocks.
struct CaptureOutputs {
  std::function<void(float)> send_level;
  std::function<void(PcmBytes)> send_chunk;
};

// The state of one capture stream's data callback (moved into the stream, dropped with it; dropping it drops
// the senders, which closes the channels). Called by the backend's thread only, one buffer at a time.
class CaptureSink {
 public:
  CaptureSink(std::size_t channels, std::uint32_t source_rate,
              std::shared_ptr<std::atomic<bool>> is_capturing, CaptureOutputs outputs);

  // The data callbacks, one per sample type.
  void convert_input_samples(std::span<const std::int16_t> samples);
  void convert_input_samples(std::span<const float> samples);
  // Down-mix, resample, append to the pending bytes, and send every full chunk (its level first).
  void on_input_block(std::span<const std::int16_t> samples);

  [[nodiscard]] std::size_t pending_bytes();

 private:
  std::size_t channels_;
  std::uint32_t source_rate_;
  bool needs_downmix_;
  bool needs_resample_;
  std::shared_ptr<std::atomic<bool>> is_capturing_;
  CaptureOutputs outputs_;
  std::mutex pending_mutex_;  // guards pending_; only the data callback takes it
  PcmBytes pending_;
  // Scratch space reused from buffer to buffer, so the callback does not allocate in the steady state.
  std::vector<std::int16_t> converted_, mono_, resampled_;
};

}  // namespace zz::audio
