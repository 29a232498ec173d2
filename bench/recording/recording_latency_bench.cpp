// The two hand-overs of a dictation that the user waits on, with the service stand-in on loopback:
//   stop_to_request_first_bytes  the stop of a 10 s recording -> the request's head at the service
//                                (collect, even out, pack as WAV, open or reuse the connection, send)
//   answer_to_control_v          the answer's last byte leaving the service -> the injected Control+V
//                                (read and parse the answer, clipboard write, the paste's own waits)
// Each iteration is one whole dictation; the time reported is that interval (manual time), 20 repetitions,
// median first:
//   build/bench/recording/recording_latency_bench --benchmark_repetitions=20
#include <benchmark/benchmark.h>

#include "rig.hpp"

namespace {

zz::bench::Rig& rig() {
  static zz::bench::Rig r;
  return r;
}

void stop_to_request_first_bytes(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    r.forget_requests();
    zz::bench::Clock::time_point stop_at;
    r.dictate(static_cast<int>(state.range(0)), &stop_at);
    auto reqs = r.standin().requests("/api/transcribe");
    if (reqs.size() != 1) {
      state.SkipWithError("expected one transcription request");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(reqs[0].head_at - stop_at).count());
  }
}
BENCHMARK(stop_to_request_first_bytes)
    ->Arg(100)  // 100 x 100 ms = 10 s
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->Unit(benchmark::kMillisecond);

void answer_to_control_v(benchmark::State& state) {
  auto& r = rig();
  for (auto _ : state) {
    r.forget_requests();
    r.dictate(static_cast<int>(state.range(0)));
    auto reqs = r.standin().requests("/api/transcribe");
    if (reqs.size() != 1 || !reqs[0].answered_at) {
      state.SkipWithError("expected one answered transcription request");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(r.paste_at() - *reqs[0].answered_at).count());
  }
}
BENCHMARK(answer_to_control_v)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
