// The sample pipeline: conversion, down-mix, resampling, chunking and levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "audio/sample_pipeline.hpp"

namespace zz::audio {
namespace {

PcmBytes constant_chunk(std::int16_t value, std::size_t samples = kChunkSamples) {
  PcmBytes out;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto u = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::vector<std::int16_t> samples_of(const PcmBytes& bytes) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  return out;
}

TEST(ConvertSamples, FloatClampedScaledTruncatedNanIsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {0.5f, 16383},     {-0.5f, -16383}, {1.7f, 32767},  {-1.0f, -32767},    {1.0f, 32767},
      {-2.0f, -32767},   {inf, 32767},    {-inf, -32767}, {0.0f, 0},          {-0.0f, 0},
      {0.99999f, 32766}, {3.1e-5f, 1},    {-3.0e-5f, 0},  {std::nanf(""), 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(f32_to_i16(in), out) << in;
  std::vector<std::int16_t> converted;
  const std::vector<float> buffer = {0.5f, -0.5f, 1.7f, -1.0f, std::nanf("")};
  convert_f32_samples(buffer, converted);
  EXPECT_EQ(converted, (std::vector<std::int16_t>{16383, -16383, 32767, -32767, 0}));
}

TEST(DownmixToMono, IntegerMeanTruncatedTowardZero) {
  struct Case {
    std::vector<std::int16_t> in;
    std::size_t channels;
    std::vector<std::int16_t> out;
  };
  const std::vector<Case> cases = {
      {{-3, 0, 32767, 32767, -32768, -32768}, 2, {-1, 32767, -32768}},
      {{3, 0, 1, 2}, 2, {1, 1}},
      {{1, 2, 4, -9, -9, -8}, 3, {2, -8}},
      {{3, 3, 3, 9}, 3, {3, 3}},  // a trailing short frame is divided by the full count
      {{-5}, 2, {-2}},
      {{32767, 32767, 32767, 32767, 32767, 32767}, 6, {32767}},
      {{}, 2, {}},
      {{7, -7, 5}, 1, {7, -7, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(downmix_to_mono(c.in, c.channels), c.out) << c.channels;
}

TEST(ResampleTo16k, LengthsOfTheWorkedBuffers) {
  struct Case {
    std::uint32_t rate;
    std::size_t in;
    std::size_t out;
  };
  const std::vector<Case> cases = {
      {48000, 480, 160}, {44100, 441, 160}, {44100, 448, 162}, {8000, 80, 160}, {22050, 1, 0},
      {16000, 333, 333}, {96000, 960, 160}, {32000, 5, 2},     {48000, 0, 0},   {11025, 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::int16_t> in(c.in, 100);
    EXPECT_EQ(resample_to_16k(in, c.rate).size(), c.out) << c.rate << " Hz, " << c.in << " samples";
  }
}

TEST(ResampleTo16k, InterpolatesWithinOneBuffer) {
  std::vector<std::int16_t> in(480);
  std::iota(in.begin(), in.end(), std::int16_t{-240});
  auto out = resample_to_16k(in, 48000);  // every third sample, fraction 0
  ASSERT_EQ(out.size(), 160u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], in[3 * i]);

  std::vector<std::int16_t> low(80);
  for (std::size_t i = 0; i < low.size(); ++i) low[i] = static_cast<std::int16_t>(i % 2 ? -4 : -1);
  low[79] = 1234;
  out = resample_to_16k(low, 8000);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(out[0], -1);  // the first output is the first input
  EXPECT_EQ(out[1], -2);  // mean of -1 and -4 is -2.5, truncated toward zero
  EXPECT_EQ(out[158], 1234);
  EXPECT_EQ(out[159], 1234);  // the last input is repeated, never read past

  const std::vector<std::int16_t> positive = {1, 4};
  EXPECT_EQ(resample_to_16k(positive, 8000), (std::vector<std::int16_t>{1, 2, 4, 4}));
}

TEST(ChunkLevel, SilenceHalfAndFull) {
  EXPECT_EQ(chunk_level(constant_chunk(0)), 0.0f);
  EXPECT_EQ(chunk_level(constant_chunk(5462)), 1.0f);
  EXPECT_EQ(chunk_level(constant_chunk(-32768)), 1.0f);
  EXPECT_NEAR(chunk_level(constant_chunk(2731)), 0.5f, 1e-3);
  EXPECT_NEAR(chunk_level(constant_chunk(-2731)), 0.5f, 1e-3);
  EXPECT_FLOAT_EQ(chunk_level(constant_chunk(1000)), static_cast<float>(1000.0 / 32768.0) * 6.0f);
  // Alternating +-v has RMS v.
  PcmBytes alt = constant_chunk(0);
  for (std::size_t i = 0; i < kChunkSamples; ++i) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 2 ? -2000 : 2000));
    alt[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    alt[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  EXPECT_FLOAT_EQ(chunk_level(alt), chunk_level(constant_chunk(2000)));
}

// The pipeline's steps written out as the arithmetic is described, one sample at a time, to hold the
// optimised loops to it: every vector lane and tail position, the special float values and random full-range
// samples.
namespace literal {
std::int16_t f32(float s) {
  if (std::isnan(s)) return 0;
  const float c = std::clamp(s, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::trunc(c * 32767.0f));
}
std::vector<std::int16_t> downmix(const std::vector<std::int16_t>& in, std::size_t channels) {
  std::vector<std::int16_t> out;
  for (std::size_t begin = 0; begin < in.size(); begin += channels) {
    std::int32_t sum = 0;
    for (std::size_t i = begin; i < std::min(begin + channels, in.size()); ++i) sum += in[i];
    out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
  }
  return out;
}
std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, std::uint32_t rate) {
  const double ratio = rate / 16000.0;
  const double n = static_cast<double>(in.size());
  const auto m = static_cast<std::size_t>(std::trunc(n / ratio));
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const double j = std::trunc(p);
    const double a = in[std::min(static_cast<std::size_t>(j), in.size() - 1)];
    const double b = in[std::min(static_cast<std::size_t>(j) + 1, in.size() - 1)];
    const double v = std::clamp(a + (b - a) * (p - j), -32768.0, 32767.0);
    out.push_back(static_cast<std::int16_t>(std::trunc(v)));
  }
  return out;
}
float level(const PcmBytes& chunk) {
  double sum = 0;
  for (const std::int16_t s : samples_of(chunk)) sum += static_cast<double>(s) * s;
  const double x = std::min(std::sqrt(sum / 1600.0) / 32768.0, 1.0);
  return std::min(static_cast<float>(x) * 6.0f, 1.0f);
}
}  // namespace literal

TEST(SamplePipeline, MatchesTheLiteralArithmeticOnRandomBuffers) {
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::uniform_real_distribution<float> wide(-1.5f, 1.5f);
  const float specials[] = {std::nanf(""),
                            -std::nanf(""),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1.0f,
                            -1.0f,
                            -0.0f};
  for (const std::size_t size : {1u, 7u, 64u, 333u, 960u, 1999u}) {
    std::vector<float> floats(size);
    for (std::size_t i = 0; i < size; ++i) floats[i] = i % 5 == 2 ? specials[i % 7] : wide(rng);
    std::vector<std::int16_t> converted;
    convert_f32_samples(floats, converted);
    ASSERT_EQ(converted.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(converted[i], literal::f32(floats[i])) << floats[i];

    std::vector<std::int16_t> ints(size);
    for (auto& s : ints) s = static_cast<std::int16_t>(full(rng));
    for (const std::size_t channels : {1u, 2u, 3u, 6u})
      ASSERT_EQ(downmix_to_mono(ints, channels), literal::downmix(ints, channels)) << size << " " << channels;
    for (const std::uint32_t rate : {8000u, 11025u, 22050u, 24000u, 32000u, 44100u, 48000u, 96000u})
      ASSERT_EQ(resample_to_16k(ints, rate), literal::resample(ints, rate)) << size << " at " << rate;
  }
  for (int round = 0; round < 20; ++round) {
    const int peak = round == 0 ? 32767 : 50 * round * round;  // from quiet to full scale
    std::uniform_int_distribution<int> some(-peak - 1, peak);
    PcmBytes chunk;
    for (std::size_t i = 0; i < kChunkSamples; ++i) {
      const auto u = static_cast<std::uint16_t>(some(rng));
      chunk.push_back(static_cast<std::uint8_t>(u & 0xff));
      chunk.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    ASSERT_EQ(chunk_level(chunk), literal::level(chunk)) << round;
  }
}

struct Collected {
  std::vector<float> levels;
  std::vector<PcmBytes> chunks;
  std::vector<char> order;  // 'l' or 'c' in sending order
};

CaptureOutputs collect_into(Collected& c) {
  return {[&c](float l) {
            c.levels.push_back(l);
            c.order.push_back('l');
          },
          [&c](PcmBytes b) {
            c.chunks.push_back(std::move(b));
            c.order.push_back('c');
          }};
}

TEST(CaptureSink, StereoAt48kMakesOneChunkPerTenBuffersLevelFirst) {
  Collected got;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  CaptureSink sink(2, 48000, flag, collect_into(got));
  std::vector<std::int16_t> buffer(480 * 2);
  for (std::size_t f = 0; f < 480; ++f) {
    buffer[2 * f] = 3000;
    buffer[2 * f + 1] = 1000;  // mean 2000
  }
  for (int i = 0; i < 9; ++i) sink.convert_input_samples(std::span<const std::int16_t>(buffer));
  EXPECT_TRUE(got.chunks.empty());
  EXPECT_EQ(sink.pending_bytes(), 9 * 320u);
  sink.convert_input_samples(std::span<const std::int16_t>(buffer));
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.chunks[0], constant_chunk(2000));
  EXPECT_EQ(got.order, (std::vector<char>{'l', 'c'}));
  EXPECT_FLOAT_EQ(got.levels[0], chunk_level(constant_chunk(2000)));
  EXPECT_EQ(sink.pending_bytes(), 0u);
}

TEST(CaptureSink, PendingCarriesTheRestAndStopsWhenNotCapturing) {
  Collected got;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  CaptureSink sink(1, 16000, flag, collect_into(got));
  std::vector<std::int16_t> first(1500);
  std::iota(first.begin(), first.end(), std::int16_t{-700});
  sink.on_input_block(first);
  EXPECT_EQ(sink.pending_bytes(), 3000u);
  std::vector<std::int16_t> second(200, -2);
  sink.on_input_block(second);
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(sink.pending_bytes(), 200u);
  auto s = samples_of(got.chunks[0]);
  ASSERT_EQ(s.size(), kChunkSamples);
  EXPECT_EQ(s[0], -700);
  EXPECT_EQ(s[1499], 799);
  EXPECT_EQ(s[1500], -2);
  EXPECT_EQ(got.chunks[0][0], 0x44);  // -700 = 0xfd44, little-endian
  EXPECT_EQ(got.chunks[0][1], 0xfd);

  // A large buffer gives several chunks in order, each after its level.
  std::vector<std::int16_t> big(3 * kChunkSamples, 9);
  sink.on_input_block(big);
  EXPECT_EQ(got.chunks.size(), 4u);
  EXPECT_EQ(sink.pending_bytes(), 200u);
  EXPECT_EQ(got.order, (std::vector<char>{'l', 'c', 'l', 'c', 'l', 'c', 'l', 'c'}));

  flag->store(false);
  sink.on_input_block(big);
  EXPECT_EQ(got.chunks.size(), 4u);
  EXPECT_EQ(sink.pending_bytes(), 200u);
}

TEST(CaptureSink, FloatStereoAt44100ThroughTheWholePipeline) {
  Collected got;
  CaptureSink sink(2, 44100, std::make_shared<std::atomic<bool>>(true), collect_into(got));
  std::vector<float> buffer(441 * 2, 0.25f);  // 441 frames -> 160 samples of 8191
  for (int i = 0; i < 10; ++i) sink.convert_input_samples(std::span<const float>(buffer));
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.chunks[0], constant_chunk(8191));
  EXPECT_FLOAT_EQ(got.levels[0], chunk_level(constant_chunk(8191)));
  EXPECT_EQ(got.levels[0], 1.0f);
}

TEST(CaptureSink, OneReceiverGoneTheOtherIsStillServed) {
  Collected got;
  CaptureOutputs only_chunks = collect_into(got);
  only_chunks.send_level = [](float) {};  // a sender whose receiver is gone drops the value
  CaptureSink sink(1, 16000, std::make_shared<std::atomic<bool>>(true), std::move(only_chunks));
  std::vector<std::int16_t> buffer(2 * kChunkSamples, 1);
  sink.on_input_block(buffer);
  EXPECT_EQ(got.chunks.size(), 2u);
  EXPECT_TRUE(got.levels.empty());

  Collected got2;
  CaptureOutputs only_levels = collect_into(got2);
  only_levels.send_chunk = [](PcmBytes) {};
  CaptureSink sink2(1, 16000, std::make_shared<std::atomic<bool>>(true), std::move(only_levels));
  sink2.on_input_block(buffer);
  EXPECT_EQ(got2.levels.size(), 2u);
  EXPECT_TRUE(got2.chunks.empty());
}

}  // namespace
}  // namespace zz::audio
