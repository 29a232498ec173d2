// The capture pipeline's cost per second of audio and the normalisation's cost for the longest recording.
// Goals: 1 s of 48 kHz stereo float into 16 kHz mono chunks with levels under 0.3 ms; 290 s normalised under
// 20 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/normalize.hpp"
#include "audio/sample_pipeline.hpp"

namespace {

using namespace zz::audio;

// A 220 Hz tone with a slow swell, as interleaved stereo float at 48 kHz, in 10 ms buffers.
std::vector<std::vector<float>> one_second_48k_stereo() {
  std::vector<std::vector<float>> buffers(100, std::vector<float>(480 * 2));
  for (std::size_t b = 0; b < buffers.size(); ++b)
    for (std::size_t f = 0; f < 480; ++f) {
      const double t = static_cast<double>(b * 480 + f) / 48000.0;
      const auto v =
          static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * t)));
      buffers[b][2 * f] = v;
      buffers[b][2 * f + 1] = v * 0.8f;
    }
  return buffers;
}

void BM_PipelineOneSecond48kStereoFloat(benchmark::State& state) {
  const auto buffers = one_second_48k_stereo();
  std::size_t chunks = 0;
  float level_sum = 0;
  CaptureSink sink(2, 48000, std::make_shared<std::atomic<bool>>(true),
                   {[&](float l) { level_sum += l; }, [&](PcmBytes c) { chunks += c.size() / kChunkBytes; }});
  for (auto _ : state) {
    for (const auto& b : buffers) sink.convert_input_samples(std::span<const float>(b));
    benchmark::DoNotOptimize(chunks);
    benchmark::DoNotOptimize(level_sum);
  }
  state.counters["chunks_per_second"] =
      benchmark::Counter(static_cast<double>(chunks) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PipelineOneSecond48kStereoFloat)->Unit(benchmark::kMicrosecond);

// 290 s of quiet speech-like PCM (the soft cap's longest recording), which gets the full scaling pass.
void BM_Normalize290s(benchmark::State& state) {
  const std::size_t samples = 290 * 16000;
  PcmBytes quiet(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const auto s = static_cast<std::int16_t>(600 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(t)));
    quiet[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff);
    quiet[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
  }
  for (auto _ : state) {
    state.PauseTiming();
    PcmBytes pcm = quiet;
    state.ResumeTiming();
    pcm = normalize_utterance(std::move(pcm));
    benchmark::DoNotOptimize(pcm.data());
  }
}
BENCHMARK(BM_Normalize290s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
