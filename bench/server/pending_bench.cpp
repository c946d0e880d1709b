// Saving and loading the pending queue file: 1,000 landing records, and 100
// course finish records of 40 proof entries each. A save includes the flush
// to the disk and the rename, as the client does it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "server/pending_queue.h"
#include "server/records.h"

namespace {

// A randomly named folder under the system temp directory, removed with its contents on
// destruction; file() is the queue path inside it.
class BenchDir {
 public:
  BenchDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path file() const { return path_ / "pending.json"; }

 private:
  std::filesystem::path path_;
};

server::Pending landings() {
  server::Pending queue;
  for (int n = 0; n < 1000; ++n) queue.push_back(testing_records::landing(n));
  return queue;
}

server::Pending course_finishes() {
  server::Pending queue;
  for (int n = 0; n < 100; ++n) queue.push_back(testing_records::course_finish(n, 40));
  return queue;
}

void save(benchmark::State& state, const server::Pending& queue) {
  BenchDir dir;
  // Each iteration overwrites the same file; its size after the loop is reported as file_bytes.
  for (auto _ : state) server::save_pending(queue, dir.file());
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dir.file()));
}

// Saves once outside the loop, so only loading is timed. A loaded count that differs from the
// saved one marks the run as failed.
void load(benchmark::State& state, const server::Pending& queue) {
  BenchDir dir;
  server::save_pending(queue, dir.file());
  for (auto _ : state) {
    server::Pending loaded = server::load_pending(dir.file(), {});
    benchmark::DoNotOptimize(loaded);
    if (loaded.size() != queue.size()) state.SkipWithError("queue lost records");
  }
}

void text(benchmark::State& state, const server::Pending& queue) {
  // Builds the file text in memory each iteration, with no file and no flush.
  for (auto _ : state) benchmark::DoNotOptimize(server::pending_text(queue));
}

// The queue argument is built before save or load is entered, so building it is not timed; each
// benchmark builds its own copy.
void BM_save_pending_1000_landings(benchmark::State& state) { save(state, landings()); }
void BM_load_pending_1000_landings(benchmark::State& state) { load(state, landings()); }
void BM_save_pending_100_course_finishes_40_entries(benchmark::State& state) { save(state, course_finishes()); }
void BM_load_pending_100_course_finishes_40_entries(benchmark::State& state) { load(state, course_finishes()); }
// The text alone, without the file and the flush.
void BM_pending_text_1000_landings(benchmark::State& state) { text(state, landings()); }
void BM_pending_text_100_course_finishes_40_entries(benchmark::State& state) { text(state, course_finishes()); }

BENCHMARK(BM_save_pending_1000_landings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_pending_1000_landings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save_pending_100_course_finishes_40_entries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_pending_100_course_finishes_40_entries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pending_text_1000_landings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pending_text_100_course_finishes_40_entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
