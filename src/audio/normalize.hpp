#pragma once
// Loudness normalisation of one utterance before it is sent: a single gain for the whole utterance, taken
// from its louder 100 ms windows without the loudest one, that only ever amplifies. Pure computation on the
// caller's buffer, in place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_pipeline.hpp"

namespace zz::audio {

inline constexpr float kTargetSpeechRms = 5190.0f;  // about -16 dB of full scale
inline constexpr float kMaxGain = 31.6f;            // about +30 dB
inline constexpr float kMinGainToAct = 1.05f;       // about +0.42 dB
inline constexpr float kSilenceBound = 1.0f;

// RMS of each window of `window_bytes` (the last may be shorter), over its whole little-endian samples.
[[nodiscard]] std::vector<float> chunk_rms_levels(std::span<const std::uint8_t> pcm,
                                                  std::size_t window_bytes);

struct NormalizationGain {
  float speech_level = 0;
  float gain = 1;
};
// The gain the utterance with these window levels gets, or nullopt when it is left unchanged (under 3
// windows, speech level under 1.0, gain not above 1.05).
[[nodiscard]] std::optional<NormalizationGain> normalization_gain(std::vector<float> levels);

// "utterance normalized: speech RMS {:.0} → gain ×{:.1} ({:+.1} dB)"
[[nodiscard]] std::string normalization_log_line(const NormalizationGain& g);

// Scales every whole sample by the gain (halves away from zero, clamped); the byte length never changes. Logs
// one INFO line when it changes anything.
[[nodiscard]] PcmBytes normalize_utterance(PcmBytes pcm);

}  // namespace zz::audio
