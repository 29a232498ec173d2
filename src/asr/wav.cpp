#include "asr/wav.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace zz::asr {

namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  at[2] = static_cast<std::uint8_t>(v >> 16);
  at[3] = static_cast<std::uint8_t>(v >> 24);
}

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::unexpected<AsrError> pack_error(std::string text) {
  return std::unexpected(AsrError{AsrError::AudioPack{std::move(text)}});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AsrError> pcm_to_wav(std::span<const std::uint8_t> pcm) {
  const std::size_t n = pcm.size();
  if (n == 0) return pack_error("PCM buffer is empty");
  if (n % 2 != 0) return pack_error(fmt::format("PCM length {} is not aligned to 16-bit samples", n));
  // The RIFF chunk size (36 + n) is a 32-bit field; a longer input would write wrapped sizes.
  if (n > std::numeric_limits<std::uint32_t>::max() - 36)
    return pack_error(fmt::format("WAV finalize: {} sample bytes exceed the 32-bit RIFF size fields", n));

  std::vector<std::uint8_t> out(kWavHeaderBytes + n);
  std::uint8_t* h = out.data();
  std::memcpy(h + 0, "RIFF", 4);
  put_u32(h + 4, static_cast<std::uint32_t>(36 + n));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, kSampleRate);
  put_u32(h + 28, kSampleRate * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, static_cast<std::uint32_t>(n));
  // The samples are little-endian on both sides: the data chunk is the input byte for byte.
  std::memcpy(h + kWavHeaderBytes, pcm.data(), n);
  return out;
}

}  // namespace zz::asr
