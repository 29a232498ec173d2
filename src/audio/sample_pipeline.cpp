#include "audio/sample_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zz::audio {

std::int16_t f32_to_i16(float sample) {
  // Branch-free so the loop below vectorises: a NaN (the only value unequal to itself) becomes 0 first, since
  // converting it to an integer would be undefined.
  const float x = sample == sample ? sample : 0.0f;
  const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(clamped * 32767.0f));
}

void convert_f32_samples(std::span<const float> in, std::vector<std::int16_t>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = f32_to_i16(in[i]);
}

void downmix_to_mono(std::span<const std::int16_t> samples, std::size_t channels,
                     std::vector<std::int16_t>& out) {
  if (channels <= 1) {
    out.assign(samples.begin(), samples.end());
    return;
  }
  const std::size_t frames = (samples.size() + channels - 1) / channels;
  out.resize(frames);
  const auto divisor = static_cast<std::int64_t>(channels);
  if (channels == 2) {
    const std::size_t full = samples.size() / 2;
    for (std::size_t f = 0; f < full; ++f)
      out[f] = static_cast<std::int16_t>((std::int32_t{samples[2 * f]} + samples[2 * f + 1]) / 2);
  }
  for (std::size_t f = channels == 2 ? samples.size() / 2 : 0; f < frames; ++f) {
    const std::size_t begin = f * channels;
    const std::size_t end = std::min(begin + channels, samples.size());
    std::int64_t sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += samples[i];
    out[f] = static_cast<std::int16_t>(sum / divisor);
  }
}

std::vector<std::int16_t> downmix_to_mono(std::span<const std::int16_t> samples, std::size_t channels) {
  std::vector<std::int16_t> out;
  downmix_to_mono(samples, channels, out);
  return out;
}

void resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t source_rate,
                     std::vector<std::int16_t>& out) {
  out.clear();
  const std::size_t n = samples.size();
  if (n == 0 || source_rate == 0) return;
  const double ratio = static_cast<double>(source_rate) / 16000.0;
  const auto m = static_cast<std::size_t>(static_cast<double>(n) / ratio);
  out.resize(m);
  const auto last = static_cast<std::int64_t>(n - 1);
  for (std::size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const auto j = static_cast<std::int64_t>(p);  // p >= 0: truncation toward zero is the floor
    const double a = samples[static_cast<std::size_t>(std::min(j, last))];
    const double b = samples[static_cast<std::size_t>(std::min(j + 1, last))];
    const double v = a + (b - a) * (p - static_cast<double>(j));
    out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(std::clamp(v, -32768.0, 32767.0)));
  }
}

std::vector<std::int16_t> resample_to_16k(std::span<const std::int16_t> samples, std::uint32_t source_rate) {
  std::vector<std::int16_t> out;
  resample_to_16k(samples, source_rate, out);
  return out;
}

float chunk_level(std::span<const std::uint8_t> chunk) {
  // Squares summed as integers: exact, as the double sum would be for a chunk (it stays below 2^53).
  std::int64_t sum = 0;
  const std::size_t count = chunk.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t s =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8)));
    sum += static_cast<std::int64_t>(s) * s;
  }
  const double rms = std::sqrt(static_cast<double>(sum) / static_cast<double>(kChunkSamples));
  const double x = std::min(rms * (1.0 / 32768.0), 1.0);
  return std::min(static_cast<float>(x) * 6.0f, 1.0f);
}

CaptureSink::CaptureSink(std::size_t channels, std::uint32_t source_rate,
                         std::shared_ptr<std::atomic<bool>> is_capturing, CaptureOutputs outputs)
    : channels_(channels),
      source_rate_(source_rate),
      needs_downmix_(channels >= 2),
      needs_resample_(source_rate != 16000),
      is_capturing_(std::move(is_capturing)),
      outputs_(std::move(outputs)) {
  pending_.reserve(2 * kChunkBytes);
}

void CaptureSink::convert_input_samples(std::span<const std::int16_t> samples) { on_input_block(samples); }

void CaptureSink::convert_input_samples(std::span<const float> samples) {
  convert_f32_samples(samples, converted_);
  on_input_block(converted_);
}

void CaptureSink::on_input_block(std::span<const std::int16_t> samples) {
  if (!is_capturing_->load()) return;
  if (needs_downmix_) {
    downmix_to_mono(samples, channels_, mono_);
    samples = mono_;
  }
  if (needs_resample_) {
    resample_to_16k(samples, source_rate_, resampled_);
    samples = resampled_;
  }
  std::lock_guard lock(pending_mutex_);
  const std::size_t old = pending_.size();
  pending_.resize(old + samples.size() * 2);
  std::uint8_t* out = pending_.data() + old;
  for (const std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    *out++ = static_cast<std::uint8_t>(u & 0xff);
    *out++ = static_cast<std::uint8_t>(u >> 8);
  }
  std::size_t taken = 0;
  while (pending_.size() - taken >= kChunkBytes) {
    PcmBytes chunk(pending_.begin() + static_cast<std::ptrdiff_t>(taken),
                   pending_.begin() + static_cast<std::ptrdiff_t>(taken + kChunkBytes));
    taken += kChunkBytes;
    if (outputs_.send_level) outputs_.send_level(chunk_level(chunk));
    if (outputs_.send_chunk) outputs_.send_chunk(std::move(chunk));
  }
  if (taken > 0) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

std::size_t CaptureSink::pending_bytes() {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace zz::audio
