#include "asr/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zz::asr {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(Wav, HeaderIsTheCanonical44Bytes) {
  auto wav = pcm_to_wav(std::vector<std::uint8_t>{0x34, 0x12});
  ASSERT_TRUE(wav);
  const std::uint8_t expected[] = {'R',  'I',  'F', 'F', 38,   0,    0, 0, 'W',  'A', 'V', 'E',
                                   'f',  'm',  't', ' ', 16,   0,    0, 0, 1,    0,   1,   0,
                                   0x80, 0x3e, 0,   0,   0x00, 0x7d, 0, 0, 2,    0,   16,  0,
                                   'd',  'a',  't', 'a', 2,    0,    0, 0, 0x34, 0x12};
  ASSERT_EQ(wav->size(), sizeof expected);
  EXPECT_EQ(std::memcmp(wav->data(), expected, sizeof expected), 0);
}

TEST(Wav, DataChunkIsTheInputByteForByte) {
  std::vector<std::uint8_t> pcm(3200);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto wav = pcm_to_wav(pcm);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 3244u);
  EXPECT_EQ(u32_at(*wav, 4), 3236u);
  EXPECT_EQ(u32_at(*wav, 40), 3200u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav->begin() + 44));
}

TEST(Wav, RefusesEmptyThenMisalignedInput) {
  struct Case {
    std::size_t n;
    const char* text;
  };
  const Case cases[] = {{0, "PCM buffer is empty"},
                        {3, "PCM length 3 is not aligned to 16-bit samples"},
                        {1, "PCM length 1 is not aligned to 16-bit samples"}};
  for (const auto& c : cases) {
    auto wav = pcm_to_wav(std::vector<std::uint8_t>(c.n));
    ASSERT_FALSE(wav) << c.n;
    ASSERT_TRUE(wav.error().is<AsrError::AudioPack>());
    EXPECT_EQ(wav.error().as<AsrError::AudioPack>().text, c.text);
    EXPECT_EQ(debug_text(wav.error()), std::string("AudioPack(\"") + c.text + "\")");
  }
}

TEST(Wav, DurationFromPcmBytes) {
  EXPECT_EQ(pcm_duration_ms(3200), 100u);
  EXPECT_EQ(pcm_duration_ms(3230), 100u);
  EXPECT_EQ(pcm_duration_ms(32000), 1000u);
  EXPECT_EQ(pcm_duration_ms(1), 0u);
}

}  // namespace
}  // namespace zz::asr
