// History database timings on a real file with the table full (500 rows), as the program sees it after a
// while of use. The folder is $TMPDIR (default /tmp); put it on the disk you want to measure.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fake/fake_app_dirs.hpp"
#include "storage/db.hpp"

namespace {

namespace fs = std::filesystem;

// A transcript of a typical dictation's size; every seventh one mentions the searched word.
std::string transcript(int i) {
  std::string t =
      "Please send the quarterly numbers to the team before Friday and remind everyone about the "
      "review meeting, number " +
      std::to_string(i);
  if (i % 7 == 0) t += " with the Budget attached";
  return t;
}

class FullDb {
 public:
  FullDb() {
    std::string tmpl = (fs::temp_directory_path() / "zz-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    dirs_ = std::make_unique<zz::platform::fake::FakeAppDirs>(root_);
    db_ = zz::storage::open_history_db(*dirs_).value();
    for (int i = 0; i < 500; ++i)
      if (!zz::storage::insert_history(*db_, transcript(i), 1000 + i)) std::abort();
  }
  ~FullDb() {
    db_.reset();
    fs::remove_all(root_);
  }
  zz::storage::HistoryDb& db() { return *db_; }

 private:
  fs::path root_;
  std::unique_ptr<zz::platform::fake::FakeAppDirs> dirs_;
  std::shared_ptr<zz::storage::HistoryDb> db_;
};

// One dictation's insert on a full table: the insert plus the prune of the oldest row.
// Each repetition times one insert, so the reported median is the median of single inserts.
void BM_InsertWithPruneAt500(benchmark::State& state) {
  static FullDb f;
  static int i = 500;
  for (auto _ : state) {
    auto id = zz::storage::insert_history(f.db(), transcript(i++), 1234);
    if (!id) state.SkipWithError(id.error().c_str());
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_InsertWithPruneAt500)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(500)
    ->ReportAggregatesOnly(true);

// The History page's first page and its last one.
void BM_Page(benchmark::State& state) {
  FullDb f;
  const auto page = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto rows = zz::storage::query_history_page(f.db(), page, std::nullopt);
    if (!rows || rows->empty()) state.SkipWithError("no page");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Page)->Arg(0)->Arg(9)->Unit(benchmark::kMicrosecond);

// A search scans all 500 rows: its first page, its count, and all its rows (the export's read).
void BM_SearchPage(benchmark::State& state) {
  FullDb f;
  for (auto _ : state) {
    auto rows = zz::storage::query_history_page(f.db(), 0, "budget");
    if (!rows || rows->empty()) state.SkipWithError("nothing found");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SearchPage)->Unit(benchmark::kMicrosecond);

void BM_SearchCount(benchmark::State& state) {
  FullDb f;
  for (auto _ : state) {
    auto n = zz::storage::count_history(f.db(), "budget");
    if (!n) state.SkipWithError(n.error().c_str());
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_SearchCount)->Unit(benchmark::kMicrosecond);

void BM_AllRows(benchmark::State& state) {
  FullDb f;
  for (auto _ : state) {
    auto rows = zz::storage::query_history_all(f.db(), std::nullopt);
    if (!rows || rows->size() != 500) state.SkipWithError("not 500 rows");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_AllRows)->Unit(benchmark::kMicrosecond);

}  // namespace
