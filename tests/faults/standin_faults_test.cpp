// Fault injection on the simulator side, over whole processes on loopback:
// the client core in real mode (quorvel-faults-client --real, FsxSource
// over the stand-in transport) logged in to the race server with a course
// event, and fsuipc-standin killed in mid-course, not answering, or
// answering zero-filled data as a loading simulator. The client reconnects,
// voids the run, and goes on. The figures of every run go to stdout
// ("faults: ...").

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"
#include "faults/process.h"
#include "race_server/course_flight.h"
#include "race_server/server_process.h"
#include "server/temp_dir.h"
#include "telemetry/sample.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using race_server_test::ServerProcess;
using Ms = std::chrono::milliseconds;

const char* const PASSWORD = "faults-password";
constexpr int COURSE_EVENT_ID = 30;
// The client's waits of a second or more (the 5 s reconnect wait above all)
// are shortened by this factor; the sampling keeps its pace.
const char* const WAIT_SCALE = "0.1";

// The client's texts the pilot meets here.
const char* const VOIDED = "FSX 连接中断，本次官方赛道计时作废";
const char* const RUN_STARTED = "通过官方 Gate01，开始计时";
const char* const RUN_FINISHED = "官方赛道全部通过";
const char* const STATUS_RETRY_BEFORE = "状态：未连接到 FSX（";
const char* const STATUS_RETRY_AFTER = "），5 秒后重试";
const char* const NO_ANSWER = "FSX 已运行但 FSUIPC 未响应：请确认已安装 FSUIPC4，并且已进入飞行界面";
const char* const STATUS_CONNECTED = "状态：FSUIPC 已连接，正在核验飞行数据…";
const char* const STATE_WAITING = "等待 FSX 进入飞行";
const char* const STATE_LIVE = "真实数据正在更新";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The status lines "状态：未连接到 FSX（{error}），5 秒后重试" of `log` whose
// error is `error`.
std::size_t retry_statuses(const std::string& log, const std::string& error) {
  return count_of(log, STATUS_RETRY_BEFORE + error + STATUS_RETRY_AFTER);
}

// Polls `done` every `every` until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, Ms limit, Ms every = Ms(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// A flight over the compact test course (one lap here), as fsuipc-standin
// plays it at 20 samples a second: two seconds in place west of Gate01 (time
// for the client to connect), east through the five checkpoints, then back
// west, crossing every plane against its heading, which never counts. Played
// in a loop it offers a new run every turn. 100 m/s: one step is 5 m, far
// below the course timer's jump limit at the client's pace of reads.
void write_course_flight(const fs::path& file) {
  using telemetry::Field;
  constexpr double HZ = 20.0, LAT = 31.19, SPEED = 100.0, WEST = 121.2985, EAST = 121.3165;
  const double m_per_deg_lon = 111320.0 * std::cos(LAT * 3.14159265358979323846 / 180.0);
  std::ofstream out(file, std::ios::binary);
  double t = 0.0;
  auto put = [&](double lon) {
    const telemetry::Sample s = race_server_test::flight_sample(LAT, lon);
    out << core::to_line(Json{{"t", t}, {"sample", s.to_json()}}) << "\n";
    t += 1.0 / HZ;
  };
  for (int i = 0; i < 2 * HZ; ++i) put(WEST);
  const int steps = static_cast<int>(std::ceil((EAST - WEST) * m_per_deg_lon / SPEED * HZ));
  for (int i = 1; i <= steps; ++i) put(WEST + (EAST - WEST) * i / steps);
  for (int i = 1; i <= steps; ++i) put(EAST - (EAST - WEST) * i / steps);
}

class StandinFaults : public ::testing::Test {
 protected:
  StandinFaults() {
    fsuipc_dir_ = dir_.path() / "fsuipc";
    fs::create_directories(fsuipc_dir_);
    fs::permissions(fsuipc_dir_, fs::perms::owner_all, fs::perm_options::replace);
    // The client and the stand-in meet in this directory; both inherit it.
    setenv("QUORVEL_FSUIPC_DIR", fsuipc_dir_.c_str(), 1);
    flight_ = dir_.path() / "course_flight.jsonl";
    write_course_flight(flight_);

    std::ifstream in(QUORVEL_FAULTS_SEED);
    Json seed = Json::parse(in);
    Json event = race_server_test::course_event(COURSE_EVENT_ID);
    event["course"]["laps"] = 1;
    seed["events"].push_back(event);
    seed["pilots"][0]["current_event"] = COURSE_EVENT_ID;
    const fs::path seed_file = dir_.path() / "seed.json";
    std::ofstream(seed_file) << seed.dump();
    server_.emplace(seed_file, db(), std::map<std::string, std::string>{{"QUORVEL_FAULTS_PASSWORD", PASSWORD}},
                    dir_.path() / "server.log");
  }

  ~StandinFaults() override {
    if (driver_ > 0) faults::kill_now(driver_);
    stop_standin(false);
    server_.reset();
    unsetenv("QUORVEL_FSUIPC_DIR");
  }

  fs::path db() const { return dir_.path() / "race.db"; }
  fs::path state() const { return dir_.path() / "client-data"; }
  std::string log() const { return read_text(dir_.path() / "driver.log"); }

  // Starts fsuipc-standin playing the course flight with `options` and waits
  // (bounded) for its window.
  void start_standin(std::vector<std::string> options) {
    std::vector<std::string> args{FSUIPC_STANDIN_EXE, "--max-seconds", "150"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(flight_.string());
    standin_ = race_server_test::spawn_with_pipe(args, {}, dir_.path() / "standin.err", standin_fd_);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      out += race_server_test::read_all(standin_fd_, Ms(100));
    }
    ASSERT_NE(out.find("ready"), std::string::npos) << out << read_text(dir_.path() / "standin.err");
  }

  // SIGKILL (the simulator gone without a word) or SIGTERM; bounded.
  void stop_standin(bool hard) {
    if (standin_ <= 0) return;
    if (hard) {
      faults::kill_now(standin_);
    } else {
      kill(standin_, SIGTERM);
      race_server_test::wait_bounded(standin_, std::chrono::seconds(5));
    }
    close(standin_fd_);
    standin_ = -1;
    standin_fd_ = -1;
  }

  void start_client() {
    driver_ = faults::spawn_logged(
        {QUORVEL_FAULTS_CLIENT_EXE, "--real", "--state", state().string(), "--server",
         "http://127.0.0.1:" + std::to_string(server_->port()), "--user", "faults", "--password", PASSWORD, "--to",
         "0", "--wait-scale", WAIT_SCALE, "--max-seconds", "150"},
        dir_.path() / "driver.log");
  }

  // Starts the client and waits (bounded) until it is logged in and its
  // event line shows the course event: from then on every ready sample is
  // supervised for that course.
  void start_client_with_event() {
    start_client();
    ASSERT_TRUE(wait_log([](const std::string& l) { return l.find("赛事：当前赛事：官方赛道测试") != std::string::npos; },
                         std::chrono::seconds(15)))
        << log();
  }

  bool wait_log(const std::function<bool(const std::string&)>& done, Ms limit) const {
    return wait_until([&] { return done(log()); }, limit);
  }

  // Every result the race server holds, oldest first.
  std::vector<Json> server_results() const {
    const auto listing = race_server_test::run_command({QUORVEL_RACE_SERVER_EXE, "results", "--db", db().string()},
                                                       dir_.path() / "results.err");
    EXPECT_EQ(listing.exit_code, 0);
    std::vector<Json> out;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }

  static bool accepted_course_run(const Json& r) {
    const Json* rec = core::member(r, "record");
    return rec != nullptr && rec->is_object() && rec->value("status", "") == "finished" &&
           r.value("verdict", "") == "accepted" && rec->contains("checkpoint_proof") &&
           rec->value("event_id", 0) == COURSE_EVENT_ID;
  }

  // Whether the client process still runs (one that ended is reaped here).
  bool client_running() {
    if (driver_ <= 0) return false;
    if (waitpid(driver_, nullptr, WNOHANG) == 0) return true;
    driver_ = -1;
    return false;
  }

  testing_files::TempDir dir_;
  fs::path fsuipc_dir_, flight_;
  std::optional<ServerProcess> server_;
  pid_t driver_ = -1;
  pid_t standin_ = -1;
  int standin_fd_ = -1;
};

TEST_F(StandinFaults, KilledInMidCourseVoidsTheRunThenAReconnectedRunIsAcceptedOnce) {
  ASSERT_NO_FATAL_FAILURE(start_client_with_event());
  ASSERT_NO_FATAL_FAILURE(start_standin({"--loop"}));
  ASSERT_TRUE(wait_log([](const std::string& l) { return l.find(RUN_STARTED) != std::string::npos; },
                       std::chrono::seconds(45)))
      << log();

  stop_standin(true);
  const std::string not_found = "找不到 FSUIPC，请确认 FSX 已启动并安装了 FSUIPC4";
  const std::size_t before_kill = retry_statuses(log(), not_found);
  ASSERT_TRUE(wait_log(
      [&](const std::string& l) {
        return l.find(VOIDED) != std::string::npos && retry_statuses(l, not_found) > before_kill;
      },
      std::chrono::seconds(15)))
      << log();
  {
    const std::string l = log();
    // The run ends with the lost connection; the status line names the
    // failed read's error, then the simulator that cannot be found.
    const std::size_t voided = l.find(VOIDED);
    EXPECT_LT(l.find(RUN_STARTED), voided);
    EXPECT_EQ(l.find(RUN_FINISHED), std::string::npos) << l;
    EXPECT_EQ(l.find(STATUS_RETRY_BEFORE, voided), l.find(std::string(STATUS_RETRY_BEFORE) + NO_ANSWER, voided))
        << l;
    EXPECT_NE(l.find(std::string(STATUS_RETRY_BEFORE) + not_found, voided), std::string::npos) << l;
  }
  EXPECT_TRUE(server_results().empty());

  // A new simulator: the client connects again by itself and times a whole
  // run, which the server accepts with its proof. A run voided on a busy
  // machine (a gap in the reads) is followed by another turn of the flight.
  // The listing is a process of its own: asked twice a second, so as not to
  // take the client's turns.
  ASSERT_NO_FATAL_FAILURE(start_standin({"--loop"}));
  const bool accepted = wait_until(
      [&] {
        for (const Json& r : server_results())
          if (accepted_course_run(r)) return true;
        return false;
      },
      std::chrono::seconds(60), Ms(500));
  ASSERT_TRUE(accepted) << log();
  stop_standin(false);
  // Whatever the client finished is queued and sent before the count.
  ASSERT_TRUE(wait_until(
      [&] {
        return read_text(state() / "pending.json") == "[]" &&
               server_results().size() == count_of(log(), RUN_FINISHED);
      },
      std::chrono::seconds(15), Ms(200)))
      << log();

  const std::string l = log();
  const std::vector<Json> results = server_results();
  std::set<std::string> ids;
  std::size_t accepted_runs = 0;
  for (const Json& r : results) {
    ids.insert(r.at("submission_id").get<std::string>());
    if (accepted_course_run(r)) ++accepted_runs;
  }
  const std::size_t finished = count_of(l, RUN_FINISHED);
  const int lost = static_cast<int>(finished) - static_cast<int>(ids.size());
  const int twice = static_cast<int>(results.size() - ids.size());
  std::printf("faults: fsuipc-standin SIGKILL in mid-course: 1 kill, %zu voided runs, %zu connections, %zu runs "
              "finished, %zu accepted with proof, results lost %d, accepted twice %d\n",
              count_of(l, VOIDED), count_of(l, STATUS_CONNECTED), finished, accepted_runs, lost, twice);
  EXPECT_EQ(count_of(l, VOIDED), 1u);
  EXPECT_GE(count_of(l, STATUS_CONNECTED), 2u);
  EXPECT_EQ(accepted_runs, finished);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_TRUE(client_running());
}

TEST_F(StandinFaults, NotAnsweringTimesOutAgainAndAgainThenTheClientGoesOnWithANewSimulator) {
  ASSERT_NO_FATAL_FAILURE(start_client_with_event());
  ASSERT_NO_FATAL_FAILURE(start_standin({"--no-answer", "--hold"}));
  // Each attempt connects, then its first read runs into the time-out.
  ASSERT_TRUE(wait_log([](const std::string& l) { return retry_statuses(l, NO_ANSWER) >= 2; },
                       std::chrono::seconds(30)))
      << log();
  const std::size_t timeouts = retry_statuses(log(), NO_ANSWER);
  EXPECT_TRUE(client_running());

  stop_standin(false);
  ASSERT_NO_FATAL_FAILURE(start_standin({"--hold"}));
  ASSERT_TRUE(wait_log([](const std::string& l) { return l.find(STATE_LIVE) != std::string::npos; },
                       std::chrono::seconds(15)))
      << log();
  const std::string l = log();
  EXPECT_EQ(l.find(RUN_STARTED), std::string::npos) << l;
  EXPECT_TRUE(server_results().empty());
  std::printf("faults: fsuipc-standin not answering: %zu time-outs reported, then live data; results 0\n", timeouts);
  EXPECT_TRUE(client_running());
}

TEST_F(StandinFaults, ZeroFilledAnswersAreNotReadyNothingIsTimedThenTheFlightIsLive) {
  // Zero-filled answers for the first five seconds, as a loading simulator
  // gives them; then the flight, which waits west of Gate01 first.
  ASSERT_NO_FATAL_FAILURE(start_client_with_event());
  ASSERT_NO_FATAL_FAILURE(start_standin({"--loading", "5", "--hold"}));
  ASSERT_TRUE(wait_log([](const std::string& l) { return l.find(STATE_LIVE) != std::string::npos; },
                       std::chrono::seconds(20)))
      << log();
  const std::string l = log();
  const std::size_t connected = l.find(STATUS_CONNECTED);
  ASSERT_NE(connected, std::string::npos) << l;
  const std::size_t live = l.find(STATE_LIVE);
  // The zero-filled samples were read and judged not ready while logged in
  // with the course event, before the flight went live.
  EXPECT_LT(l.find(STATE_WAITING, connected), live) << l;
  // Nothing failed, nothing was timed or detected while loading (the flight
  // reaches Gate01 seconds after it went live).
  EXPECT_EQ(l.find(STATUS_RETRY_BEFORE, connected), std::string::npos) << l;
  EXPECT_EQ(l.substr(0, live).find(RUN_STARTED), std::string::npos) << l;
  EXPECT_EQ(l.substr(0, live).find("检测到"), std::string::npos) << l;
  EXPECT_TRUE(server_results().empty());
  std::printf("faults: fsuipc-standin zero-filled answers for 5 s: 1 loading phase, results 0\n");
  EXPECT_TRUE(client_running());
}

}  // namespace
