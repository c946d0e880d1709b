// FSUIPC link speed: one read of the whole offset table (one exchange with a
// real fsuipc-standin process over the stand-in transport), reported as the
// median and 99th percentile of single round trips in microseconds; and
// decode of the fifteen answers alone.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "encode.h"
#include "flight.h"
#include "telemetry/offsets.h"
#include "telemetry/platform/platform_posix.h"

// The parent's environment, appended to the child's after the directory variable.
extern char** environ;

namespace {

// A stand-in in a private directory for the whole run; stopped at exit.
class StandinProcess {
 public:
  StandinProcess() {
    char pattern[] = "/tmp/qfsuipc-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::string env_dir = "QUORVEL_FSUIPC_DIR=" + dir_;
    std::vector<char*> envp{env_dir.data()};
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    std::string exe = QUORVEL_STANDIN_EXE, flight = QUORVEL_STANDIN_FLIGHT, hold = "--hold", max = "--max-seconds",
                limit = "600";
    char* argv[] = {exe.data(), flight.data(), hold.data(), max.data(), limit.data(), nullptr};
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // pid_ is filled here; the destructor uses it to stop the child.
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Waits at most 10 s for the window.
    std::string text;
    while (text.find("ready") == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      char buf[128];
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
  }
  // Stops the child with SIGTERM and waits for it, then removes the directory, ignoring removal
  // errors.
  ~StandinProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

StandinProcess& standin() {
  static StandinProcess process;
  return process;
}

// Each read is timed on its own with steady_clock, so percentiles can be taken besides the
// framework's mean.
void BM_read_offsets_round_trip(benchmark::State& state) {
  telemetry::platform::PosixPlatform platform(standin().dir());
  telemetry::Fsuipc ipc(platform);
  std::vector<double> us;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto answers = ipc.read(telemetry::OFFSETS);
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(answers);
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  // With 5000 sorted timings the median is element 2500 and the 99th percentile element 4950. The
  // min keeps the index in range when there are few timings.
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_read_offsets_round_trip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_decode(benchmark::State& state) {
  const auto flight = standin::Flight::load(QUORVEL_STANDIN_FLIGHT);
  // The last flight sample is encoded once, so only decoding is timed.
  const auto answers = standin::encode_answers(flight.points().back().sample);
  for (auto _ : state) benchmark::DoNotOptimize(telemetry::decode(answers));
}
BENCHMARK(BM_decode)->Unit(benchmark::kNanosecond);

void BM_decode_ascii_title(benchmark::State& state) {
  std::vector<telemetry::Bytes> answers;
  // Every answer is zeroed at its table size; the text is then copied without its terminator into
  // the sixth answer.
  for (const auto& o : telemetry::OFFSETS) answers.emplace_back(o.size, 0);
  const char title[] = "Cessna Skyhawk 172SP Paint1";
  std::copy(title, title + sizeof title - 1, answers[5].begin());
  for (auto _ : state) benchmark::DoNotOptimize(telemetry::decode(answers));
}
BENCHMARK(BM_decode_ascii_title)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
