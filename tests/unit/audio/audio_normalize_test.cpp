// Loudness normalisation: window levels, the speech level and gain, in-place scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "audio/normalize.hpp"

namespace zz::audio {
namespace {

void put(PcmBytes& pcm, std::size_t index, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  pcm[2 * index] = static_cast<std::uint8_t>(u & 0xff);
  pcm[2 * index + 1] = static_cast<std::uint8_t>(u >> 8);
}
std::int16_t get(const PcmBytes& pcm, std::size_t index) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * index] | (pcm[2 * index + 1] << 8)));
}

// One 100 ms window per value, every sample of it equal to the value (so its RMS is |value|).
PcmBytes windows(const std::vector<std::int16_t>& values) {
  PcmBytes pcm(values.size() * kChunkBytes);
  for (std::size_t w = 0; w < values.size(); ++w)
    for (std::size_t i = 0; i < kChunkSamples; ++i) put(pcm, w * kChunkSamples + i, values[w]);
  return pcm;
}

TEST(ChunkRmsLevels, WindowsOddBytesAndShortTail) {
  EXPECT_TRUE(chunk_rms_levels({}, kChunkBytes).empty());
  PcmBytes pcm = windows({3, -4});
  pcm.push_back(0x05);  // an odd last byte: a window without a whole sample
  auto levels = chunk_rms_levels(pcm, kChunkBytes);
  EXPECT_EQ(levels, (std::vector<float>{3.0f, 4.0f, 0.0f}));
  PcmBytes tail = windows({10});
  tail.resize(kChunkBytes + 4);
  put(tail, kChunkSamples, 3);
  put(tail, kChunkSamples + 1, -4);
  levels = chunk_rms_levels(tail, kChunkBytes);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_FLOAT_EQ(levels[1], std::sqrt(12.5f));  // (9 + 16) / 2 samples
}

TEST(NormalizationGain, SpeechLevelSkipsTheLoudestWindow) {
  // n = 3 -> k = 2: positions 2 and 3.
  auto g = normalization_gain({5000, 100, 300});
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(g->speech_level, 200.0f);
  // n = 9 -> k = 3: positions 2 to 4.
  g = normalization_gain({9000, 600, 500, 400, 1, 1, 1, 1, 1});
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(g->speech_level, 500.0f);
  // n = 30 -> k = 10: positions 2 to 11.
  std::vector<float> thirty(30, 1.0f);
  thirty[0] = 30000;
  for (int i = 1; i <= 10; ++i) thirty[static_cast<std::size_t>(i)] = static_cast<float>(100 * i);
  thirty[11] = 5;  // position 12 does not count
  g = normalization_gain(thirty);
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(g->speech_level, 550.0f);
}

TEST(NormalizationGain, ThresholdsAndCeiling) {
  struct Case {
    float speech;
    bool acts;
    float gain;
  };
  const std::vector<Case> cases = {
      {5190.0f, false, 0},   {4943.0f, false, 0},   {4942.0f, true, 5190.0f / 4942.0f},
      {3460.0f, true, 1.5f}, {164.0f, true, 31.6f}, {100.0f, true, 31.6f},
      {1.0f, true, 31.6f},   {0.99f, false, 0},     {0.0f, false, 0},
      {20000.0f, false, 0},
  };
  for (const auto& c : cases) {
    auto g = normalization_gain({30000.0f, c.speech, c.speech});
    EXPECT_EQ(g.has_value(), c.acts) << c.speech;
    if (g && c.acts) {
      EXPECT_FLOAT_EQ(g->gain, c.gain) << c.speech;
    }
  }
  EXPECT_NEAR(5190.0f / 4942.0f, 1.05018f, 1e-5);
  EXPECT_NEAR(5190.0f / 4943.0f, 1.04997f, 1e-5);
  EXPECT_FALSE(normalization_gain({1000, 1000}));  // under 3 windows
}

TEST(NormalizeUtterance, ShortSilentOrLoudIsUnchanged) {
  for (const auto& pcm :
       {windows({100, 100}), windows({0, 0, 0, 0}), windows({6000, 6000, 6000}), PcmBytes{}}) {
    EXPECT_EQ(normalize_utterance(pcm), pcm);
  }
}

TEST(NormalizeUtterance, ScalesHalvesAwayFromZeroAndClamps) {
  // Three windows at 3460 (gain exactly 1.5) and a quiet fourth one holding the probe samples.
  PcmBytes pcm = windows({3460, 3460, 3460, 0});
  const std::size_t probe = 3 * kChunkSamples;
  put(pcm, probe + 0, -3);
  put(pcm, probe + 1, 3);
  put(pcm, probe + 2, 25000);
  put(pcm, probe + 3, -25000);
  put(pcm, probe + 4, 1);
  pcm.push_back(0x7f);  // odd trailing byte
  const std::size_t size = pcm.size();
  PcmBytes out = normalize_utterance(std::move(pcm));
  ASSERT_EQ(out.size(), size);
  EXPECT_EQ(out.back(), 0x7f);
  EXPECT_EQ(get(out, 0), 5190);
  EXPECT_EQ(get(out, probe + 0), -5);
  EXPECT_EQ(get(out, probe + 1), 5);
  EXPECT_EQ(get(out, probe + 2), 32767);
  EXPECT_EQ(get(out, probe + 3), -32768);
  EXPECT_EQ(get(out, probe + 4), 2);  // 1.5 rounds away from zero
  EXPECT_EQ(get(out, probe + 5), 0);
}

// The normalisation written out step by step as described, to hold the optimised loops to it.
PcmBytes literal_normalize(PcmBytes pcm) {
  std::vector<float> levels;
  for (std::size_t start = 0; start < pcm.size(); start += kChunkBytes) {
    const std::size_t count = std::min(kChunkBytes, pcm.size() - start) / 2;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double s = get(pcm, start / 2 + i);
      sum += s * s;
    }
    levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(count == 0 ? 1 : count))));
  }
  if (levels.size() < 3) return pcm;
  std::sort(levels.begin(), levels.end(), std::greater<>());
  const std::size_t k = std::max<std::size_t>(levels.size() / 3, 2);
  float sum = 0;
  for (std::size_t i = 1; i <= k; ++i) sum += levels[i];
  const float speech = sum / static_cast<float>(k);
  if (speech < 1.0f) return pcm;
  const float gain = std::min(5190.0f / speech, 31.6f);
  if (gain <= 1.05f) return pcm;
  for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
    const float product = static_cast<float>(get(pcm, i)) * gain;
    put(pcm, i, static_cast<std::int16_t>(std::clamp<long>(std::lround(product), -32768, 32767)));
  }
  return pcm;
}

TEST(NormalizeUtterance, MatchesTheLiteralArithmeticOnRandomUtterances) {
  std::mt19937 rng(1217);
  int scaled = 0;
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 3 + static_cast<std::size_t>(rng() % 60);
    PcmBytes pcm(n * kChunkBytes - (round % 3 == 0 ? 1000 : 0) + (round % 4 == 1 ? 1 : 0));
    for (std::size_t w = 0; w * kChunkSamples < pcm.size() / 2; ++w) {
      const int amplitude = static_cast<int>(rng() % (round < 30 ? 3000 : 32768));
      std::uniform_int_distribution<int> sample(-amplitude, amplitude);
      for (std::size_t i = w * kChunkSamples; i < std::min((w + 1) * kChunkSamples, pcm.size() / 2); ++i)
        put(pcm, i, static_cast<std::int16_t>(sample(rng)));
    }
    if (pcm.size() % 2) pcm.back() = 0x5a;
    const PcmBytes expected = literal_normalize(pcm);
    scaled += expected != pcm;
    ASSERT_EQ(normalize_utterance(pcm), expected) << "round " << round;
  }
  EXPECT_GT(scaled, 20);
  // Gain exactly 1.5 on random odd samples: every product is a tie, rounded away from zero.
  PcmBytes ties = windows({3460, 3460, 3460, 0});
  std::uniform_int_distribution<int> odd(-500, 500);
  for (std::size_t i = 3 * kChunkSamples; i < 4 * kChunkSamples; ++i)
    put(ties, i, static_cast<std::int16_t>(2 * odd(rng) + 1));
  ASSERT_EQ(normalize_utterance(ties), literal_normalize(ties));
}

TEST(NormalizeUtterance, OneVeryLoudWindowDoesNotLowerTheGain) {
  PcmBytes quiet = windows({1000, 1000, 1000, 1000, 1000, 1000});
  PcmBytes spiked = windows({1000, 1000, 30000, 1000, 1000, 1000});
  const auto a = normalization_gain(chunk_rms_levels(quiet, kChunkBytes));
  const auto b = normalization_gain(chunk_rms_levels(spiked, kChunkBytes));
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(a->gain, b->gain);
  EXPECT_FLOAT_EQ(b->gain, 5.19f);
  PcmBytes out = normalize_utterance(spiked);
  EXPECT_EQ(get(out, 0), 5190);
  EXPECT_EQ(get(out, 2 * kChunkSamples), 32767);
}

TEST(NormalizeUtterance, LogLineForm) {
  EXPECT_EQ(normalization_log_line({3460.0f, 1.5f}),
            "utterance normalized: speech RMS 3460 \u2192 gain \u00d71.5 (+3.5 dB)");
  EXPECT_EQ(normalization_log_line({164.0f, 31.6f}),
            "utterance normalized: speech RMS 164 \u2192 gain \u00d731.6 (+30.0 dB)");
  EXPECT_EQ(normalization_log_line({4942.4f, 5190.0f / 4942.4f}),
            "utterance normalized: speech RMS 4942 \u2192 gain \u00d71.1 (+0.4 dB)");
}

}  // namespace
}  // namespace zz::audio
