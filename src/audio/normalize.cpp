#include "audio/normalize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::audio {

namespace {

std::int16_t read_sample(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

std::vector<float> chunk_rms_levels(std::span<const std::uint8_t> pcm, std::size_t window_bytes) {
  std::vector<float> levels;
  if (window_bytes == 0) return levels;
  levels.reserve(pcm.size() / window_bytes + 1);
  for (std::size_t start = 0; start < pcm.size(); start += window_bytes) {
    const std::size_t len = std::min(window_bytes, pcm.size() - start);
    const std::size_t count = len / 2;
    // Squares summed as integers: exact, as the double sum of these integers would be (it stays below 2^53),
    // and the loop vectorises.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t s = read_sample(pcm.data() + start + 2 * i);
      sum += static_cast<std::int64_t>(s) * s;
    }
    levels.push_back(static_cast<float>(
        std::sqrt(static_cast<double>(sum) / static_cast<double>(std::max<std::size_t>(count, 1)))));
  }
  return levels;
}

std::optional<NormalizationGain> normalization_gain(std::vector<float> levels) {
  const std::size_t n = levels.size();
  if (n < 3) return std::nullopt;
  std::sort(levels.begin(), levels.end(), std::greater<>());
  const std::size_t k = std::max<std::size_t>(n / 3, 2);
  float sum = 0.0f;
  for (std::size_t i = 1; i <= k; ++i) sum += levels[i];  // the loudest window is skipped
  const float speech = sum / static_cast<float>(k);
  if (speech < kSilenceBound) return std::nullopt;
  const float gain = std::min(kTargetSpeechRms / speech, kMaxGain);
  if (gain <= kMinGainToAct) return std::nullopt;
  return NormalizationGain{speech, gain};
}

std::string normalization_log_line(const NormalizationGain& g) {
  const float db = 20.0f * std::log10(g.gain);
  return fmt::format("utterance normalized: speech RMS {:.0f} \u2192 gain \u00d7{:.1f} ({:+.1f} dB)",
                     g.speech_level, g.gain, db);
}

PcmBytes normalize_utterance(PcmBytes pcm) {
  const auto g = normalization_gain(chunk_rms_levels(pcm, kChunkBytes));
  if (!g) return pcm;
  const std::size_t count = pcm.size() / 2;  // an odd last byte stays as it is
  const float gain = g->gain;                // a local copy: the byte writes below may alias anything
  std::uint8_t* const data = pcm.data();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = data + 2 * i;
    // The product in single precision; rounding half away from zero is exact in double precision (a float
    // plus one half is representable there), and cheaper than a call to round().
    const double scaled = static_cast<float>(read_sample(p)) * gain;
    const auto rounded = static_cast<std::int32_t>(scaled + std::copysign(0.5, scaled));
    const auto v = static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
    const auto u = static_cast<std::uint16_t>(v);
    p[0] = static_cast<std::uint8_t>(u & 0xff);
    p[1] = static_cast<std::uint8_t>(u >> 8);
  }
  log::info(log::target::kCommands, "{}", normalization_log_line(*g));
  return pcm;
}

}  // namespace zz::audio
