// Packing the longest utterance (290 s, the soft cap) as WAV. Goal: median under 5 ms.
//   asr_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <vector>

#include "asr/wav.hpp"
#include "service_protocol/service_types.hpp"

namespace {

void BM_PcmToWav(benchmark::State& state) {
  const std::size_t seconds = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> pcm(seconds * zz::asr::kSampleRate * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    auto wav = zz::asr::pcm_to_wav(pcm);
    benchmark::DoNotOptimize(wav);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(BM_PcmToWav)->Arg(1)->Arg(30)->Arg(290)->Unit(benchmark::kMillisecond);

// Reading a usage answer with links, as every get_quota does.
void BM_DeserializeUsage(benchmark::State& state) {
  const std::string body =
      R"({"quota":{"plan":"pro","minutes_used":7,"minutes_quota":600,"period_resets_at":"2030-01-01T00:00:00Z",)"
      R"("upgrade_urls":{"pro":{"monthly":"https://a/b","annual":"https://a/c"},"max":{"monthly":"https://a/d"}}}})";
  for (auto _ : state) benchmark::DoNotOptimize(zz::service_protocol::deserialize_usage_response(body));
}
BENCHMARK(BM_DeserializeUsage);

}  // namespace
