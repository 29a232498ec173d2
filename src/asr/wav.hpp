#pragma once
// Packing one utterance of PCM (16 kHz mono signed 16-bit little-endian) as a plain 44-byte-header WAV file
// in memory: the body of the transcription request. Pure computation.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "asr/asr_error.hpp"

namespace zz::asr {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kWavHeaderBytes = 44;

// The WAV bytes, or the AudioPack case: "PCM buffer is empty", "PCM length {n} is not aligned to 16-bit
// samples", or a size that does not fit the 32-bit RIFF fields.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AsrError> pcm_to_wav(
    std::span<const std::uint8_t> pcm);

// The utterance's length in milliseconds from its PCM byte count, truncated (3200 and 3230 bytes both give
// 100).
[[nodiscard]] constexpr std::uint64_t pcm_duration_ms(std::uint64_t pcm_bytes) {
  return pcm_bytes / 2 * 1000 / kSampleRate;
}

}  // namespace zz::asr
