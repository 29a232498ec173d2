// What a record costs the thread that logs: a filtered-out one (the hot paths' debug lines) and one that is
// formatted and queued for the writer thread (never waiting for the disk).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "logging/log.hpp"
#include "logging/setup.hpp"

namespace {

namespace fs = std::filesystem;

struct InstalledLog {
  fs::path folder =
      fs::temp_directory_path() /
      ("zz-log-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  zz::Result<zz::log::LogGuard> guard;
  InstalledLog()
      : guard(zz::log::init_logging(zz::log::LogOptions{folder, "info", {}, zz::log::kQueueCapacity})) {}
  ~InstalledLog() {
    guard = zz::fail("done");  // writes what is queued and uninstalls
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

void BM_FilteredOutRecord(benchmark::State& state) {
  InstalledLog log;
  int n = 0;
  for (auto _ : state) {
    zz::log::debug("app_lib::audio::capture", "chunk {} level {}", ++n, 0.5);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FilteredOutRecord);

void BM_QueuedRecord(benchmark::State& state) {
  InstalledLog log;
  int n = 0;
  for (auto _ : state) {
    zz::log::info("app_lib::tray::tray", {{"icon", "tray-recording.png"}, {"bytes", 4096}},
                  "loading tray icon (embedded) {}", ++n);
    // Stay under the queue's bound so every record is written rather than dropped.
    if (n % 10000 == 0) {
      state.PauseTiming();
      zz::log::flush();
      state.ResumeTiming();
    }
  }
  zz::log::flush();
}
BENCHMARK(BM_QueuedRecord);

}  // namespace
