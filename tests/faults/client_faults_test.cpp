// Fault injection over whole processes on loopback: the client core
// (quorvel-faults-client) killed at random moments, the race server
// stopped, restarted and spoiling its answers, and a queue file that cannot
// be written. The figures of every run go to stdout ("faults: ...").

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "core/json.h"
#include "core/json_limited.h"
#include "faults/fault_proxy.h"
#include "faults/process.h"
#include "race_server/server_process.h"
#include "server/pending_queue.h"
#include "server/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using race_server_test::ServerProcess;

// The driver_args below always pass "faults-password" as the pilot's password, the same text this
// environment gives every race server process started by these tests.
const std::map<std::string, std::string> SERVER_ENV = {{"QUORVEL_FAULTS_PASSWORD", "faults-password"}};

// Reads the file as raw bytes; a file that is absent or cannot be opened gives an empty string,
// which read_progress takes as 0 and the "[]" checks take as a mismatch.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The driver rewrites this file after each result it has queued, so it holds the highest k already
// in the queue file; before the first run it is absent and this returns 0, so the next driver
// starts at done + 1 (progress 37 gives --from 38).
long read_progress(const fs::path& state) {
  const std::string text = read_text(state / "progress");
  return text.empty() ? 0 : std::stol(text);
}

// Counts occurrences that do not overlap: after each hit the search resumes past it, so "aa" is
// found once in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The command line every test starts from; --from and --to are inclusive, and tests append their
// timing and exit flags with add.
std::vector<std::string> driver_args(const fs::path& state, const std::string& server, long from, long to) {
  return {QUORVEL_FAULTS_CLIENT_EXE, "--state", state.string(), "--server", server, "--user", "faults",
          "--password", "faults-password", "--from", std::to_string(from), "--to", std::to_string(to)};
}

void add(std::vector<std::string>& args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
}

// How often the race server holds each submission_id: ids 1..total
// missing, held more than once, or not made by the driver.
struct Tally {
  // Ids among 1..total that the race server does not hold at all.
  int lost = 0;
  // Ids among 1..total held two or more times.
  int twice = 0;
  // Held ids left over after 1..total were matched, so not made by the driver.
  int unknown = 0;
};

// Lists the database through the race server's "results" command, one JSON object per line, and
// counts each submission_id; then builds, for k = 1..total, the same 32-digit lowercase
// hexadecimal id as the driver (k = 26 gives thirty zeros then "1a") and erases each match, so
// whatever remains in held is unknown.
Tally tally_results(const fs::path& db, const fs::path& work, long total) {
  const auto listing = race_server_test::run_command({QUORVEL_RACE_SERVER_EXE, "results", "--db", db.string()},
                                                     work / "results.err");
  EXPECT_EQ(listing.exit_code, 0);
  std::map<std::string, int> held;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    held[Json::parse(line).at("submission_id").get<std::string>()]++;
  }
  Tally t;
  for (long k = 1; k <= total; ++k) {
    char id[33];
    std::snprintf(id, sizeof id, "%032lx", k);
    auto it = held.find(id);
    if (it == held.end()) ++t.lost;
    else if (it->second > 1) ++t.twice;
    if (it != held.end()) held.erase(it);
  }
  t.unknown = static_cast<int>(held.size());
  return t;
}

// The queue file as the next start would load it: absent, or a JSON array
// of records, never a file that load_pending would have to put aside.
void expect_queue_file_loads(const fs::path& state, int kill) {
  // The array must pass the limited parser, and load_pending must load exactly as many entries as
  // the array holds without calling its log callback once.
  const fs::path file = state / "pending.json";
  if (fs::exists(file)) {
    const Json parsed = core::parse_json_limited_or_discarded(read_text(file));
    ASSERT_TRUE(parsed.is_array()) << "after kill " << kill << ": " << read_text(file).substr(0, 200);
    for (const Json& r : parsed) ASSERT_TRUE(r.is_object() && r.contains("submission_id")) << "after kill " << kill;
    int logs = 0;
    const server::Pending loaded = server::load_pending(file, [&logs](std::string) { ++logs; });
    ASSERT_EQ(logs, 0) << "after kill " << kill;
    ASSERT_EQ(loaded.size(), parsed.size());
  }
  // No name containing "unreadable" may appear in the state directory after any kill.
  for (const auto& entry : fs::directory_iterator(state)) {
    ASSERT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << "after kill " << kill;
  }
}

TEST(ClientKilled, RandomKillsWhileQueuingAndUploadingLoseNothingAndAcceptNothingTwice) {
  // With posts every 15 ms and kills after 20 to 400 ms, one life can post at most 27 results, so
  // 200 lives rarely reach 600 and the final start posts the rest.
  constexpr int KILLS = 200;
  constexpr long TOTAL = 600;
  constexpr unsigned SEED = 20240607;
  testing_files::TempDir dir;
  const fs::path state = dir.path() / "client-data";
  ServerProcess server(QUORVEL_FAULTS_SEED, dir.path() / "race.db", SERVER_ENV, dir.path() / "server.log");
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port());

  // A fixed seed gives every run the same sequence of kill delays.
  std::mt19937 random(SEED);
  std::uniform_int_distribution<int> delay_ms(20, 400);
  int killed_running = 0;
  for (int kill = 1; kill <= KILLS; ++kill) {
    // Each life resumes after the last result the progress file shows as queued, so no result is
    // posted twice by the driver itself.
    const long done = read_progress(state);
    auto args = driver_args(state, address, done + 1, TOTAL);
    add(args, {"--every-ms", "15", "--wait-scale", "0.05"});
    const pid_t pid = faults::spawn_logged(args, dir.path() / "driver.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    // Counted only when kill_now reports that the driver was still running; otherwise it had
    // already ended before the kill.
    if (faults::kill_now(pid)) ++killed_running;
    // Checked right after every kill, since a kill can land in the middle of a save of the queue
    // file.
    expect_queue_file_loads(state, kill);
    // An ASSERT inside expect_queue_file_loads returns only from that helper; this stops the test
    // at the first broken queue file.
    if (HasFatalFailure()) return;
  }
  const long queued_before_end = read_progress(state);

  auto args = driver_args(state, address, queued_before_end + 1, TOTAL);
  // --max-seconds 90 ends a stuck driver with status 3 well before the 120 s wait gives up, so a
  // hang shows up as a nonzero exit with the log attached.
  add(args, {"--every-ms", "1", "--wait-scale", "0.05", "--exit-when-sent", "--max-seconds", "90"});
  const pid_t last = faults::spawn_logged(args, dir.path() / "driver.log");
  ASSERT_EQ(faults::wait_for(last, std::chrono::seconds(120)), 0) << read_text(dir.path() / "driver.log").substr(0, 4000);
  expect_queue_file_loads(state, KILLS + 1);
  // Once everything is sent, the last save leaves the empty array written exactly as "[]".
  EXPECT_EQ(read_text(state / "pending.json"), "[]");

  // Covers every life: a result queued before a kill must reach the server, and a resend after a
  // kill must not be stored a second time.
  const Tally t = tally_results(dir.path() / "race.db", dir.path(), TOTAL);
  const std::string log = read_text(dir.path() / "driver.log");
  std::printf("faults: client SIGKILL: %d kills (%d while running, %zu lives logged in), %ld of %ld results queued "
              "before the last start, %zu uploads answered, %zu resends answered as duplicates, results lost %d, "
              "accepted twice %d, unknown %d\n",
              KILLS, killed_running, count_of(log, "已登录："), queued_before_end, TOTAL, count_of(log, "上传成功："),
              count_of(log, "重复提交已忽略"), t.lost, t.twice, t.unknown);
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.twice, 0);
  EXPECT_EQ(t.unknown, 0);
}

TEST(ServerFaults, StopsRestartsErrorsSlowAnswersAndResetsLoseNothingAndAcceptNothingTwice) {
  constexpr long TOTAL = 30;
  constexpr int ANSWER_MS = 500;
  testing_files::TempDir dir;
  const fs::path db = dir.path() / "race.db";
  std::optional<ServerProcess> server;
  server.emplace(QUORVEL_FAULTS_SEED, db, SERVER_ENV, dir.path() / "server.log");

  // choose runs on the proxy's connection threads, several at once, so the shared generator is
  // used only under this mutex.
  std::mutex random_mutex;
  std::mt19937 random(7);
  auto choose = [&](const std::string&) {
    std::lock_guard lock(random_mutex);
    // Rolls 0..49 pass; rolls 50..99 map through 1 + roll % 5 onto the five faults, ten rolls
    // each: roll 62 gives 3, slow, and roll 63 gives 4, reset_before.
    const int roll = std::uniform_int_distribution<int>(0, 99)(random);
    if (roll < 50) return faults::Fault::pass;
    return static_cast<faults::Fault>(1 + roll % 5);
  };
  // Slow answers are held 2000 ms, past the client's 500 ms answer limit, so the server has stored
  // the result while the client counts the upload as failed and must resend it.
  faults::FaultProxy proxy(server->port(), choose, std::chrono::milliseconds(ANSWER_MS + 1500));

  auto args = driver_args(dir.path() / "client-data", proxy.address(), 1, TOTAL);
  // --wait-scale 0.02 shrinks the client's 5 s retry to 0.1 s, so retries keep pace with the posts
  // every 60 ms.
  add(args, {"--every-ms", "60", "--wait-scale", "0.02", "--answer-ms", std::to_string(ANSWER_MS),
             "--exit-when-sent", "--max-seconds", "100"});
  const pid_t pid = faults::spawn_logged(args, dir.path() / "driver.log");

  // Stop and restart the race server (same database, a new port) twice
  // while results flow.
  int restarts = 0;
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Pointing the proxy at port 0 first makes forward return nothing, so requests arriving while
    // the server is down get a reset.
    proxy.set_upstream(0);
    server->stop();
    server.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The restarted server opens the same database, so results stored before the stop stay counted
    // in the tally.
    server.emplace(QUORVEL_FAULTS_SEED, db, SERVER_ENV, dir.path() / "server.log");
    proxy.set_upstream(server->port());
    ++restarts;
  }
  const int exit_code = faults::wait_for(pid, std::chrono::seconds(120));
  const std::string log = read_text(dir.path() / "driver.log");
  // Only --exit-when-sent gives status 0; status 3 means the 100 s ran out before the queue
  // emptied.
  ASSERT_EQ(exit_code, 0) << log.substr(0, 4000);
  server->stop();

  const Tally t = tally_results(db, dir.path(), TOTAL);
  std::printf("faults: race server: %d restarts, %d passed, %d 503 with JSON, %d 503 without JSON, %d slower than "
              "the limit, %d resets before, %d resets after the server saw the request; %zu network-failure lines, "
              "%zu duplicates; results lost %d, accepted twice %d, unknown %d\n",
              restarts, proxy.count(faults::Fault::pass), proxy.count(faults::Fault::status_503_json),
              proxy.count(faults::Fault::status_503_text), proxy.count(faults::Fault::slow),
              proxy.count(faults::Fault::reset_before), proxy.count(faults::Fault::reset_after),
              count_of(log, "网络异常，稍后重传："), count_of(log, "重复提交已忽略"), t.lost, t.twice, t.unknown);
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.twice, 0);
  EXPECT_EQ(t.unknown, 0);
  // The pilot is told what happens: the server's own words for a 503 with
  // JSON, the reader's or the HTTP client's for the rest.
  EXPECT_GT(count_of(log, "网络异常，稍后重传：服务器维护中"), 0u);
  // Strictly more failure lines than 503-with-JSON lines shows that the other faults reached the
  // log with other wording.
  EXPECT_GT(count_of(log, "网络异常，稍后重传："), count_of(log, "网络异常，稍后重传：服务器维护中"));
  EXPECT_GT(count_of(log, "上传成功："), 0u);
}

struct StateFault {
  const char* name;
  bool side_file_is_directory;  // no save can ever succeed (a read-only or locked file)
  const char* file_size_limit;  // writes past this many bytes fail (a full disk)
};

class QueueFileFaults : public ::testing::TestWithParam<StateFault> {};

TEST_P(QueueFileFaults, ClientKeepsRunningSaysSoAndSendsEveryResult) {
  constexpr long TOTAL = 25;
  testing_files::TempDir dir;
  const fs::path state = dir.path() / "client-data";
  fs::create_directories(state);
  // Created before the driver starts, so even the first save of the queue fails.
  if (GetParam().side_file_is_directory) fs::create_directories(server::pending_side_file(state / "pending.json"));
  ServerProcess server(QUORVEL_FAULTS_SEED, dir.path() / "race.db", SERVER_ENV, dir.path() / "server.log");

  auto args = driver_args(state, "http://127.0.0.1:" + std::to_string(server.port()), 1, TOTAL);
  add(args, {"--every-ms", "2", "--wait-scale", "0.02", "--exit-when-sent", "--max-seconds", "60"});
  // The unwritable-file case passes an empty limit and so runs without --file-size-limit.
  if (*GetParam().file_size_limit != '\0') add(args, {"--file-size-limit", GetParam().file_size_limit});
  // The console goes through a pipe: a size limit does not apply to pipes.
  int out_fd = -1;
  // A pipe is used instead of spawn_logged, whose log file would fall under the size limit.
  const pid_t pid = race_server_test::spawn_with_pipe(args, {}, dir.path() / "driver.err", out_fd);
  const std::string log = race_server_test::read_all(out_fd, std::chrono::seconds(90));
  close(out_fd);
  // The process should already have ended once read_all returned, so 10 s is enough for its exit
  // status.
  ASSERT_EQ(faults::wait_for(pid, std::chrono::seconds(10)), 0) << log.substr(0, 4000);

  if (GetParam().side_file_is_directory) {
    // One report for the one streak of failed saves that never ends.
    EXPECT_EQ(count_of(log, server::WRITE_FAILED_TEXT), 1u) << log.substr(0, 4000);
    // With every save failing from the start, the queue file is never created and the results
    // travel from memory alone.
    EXPECT_FALSE(fs::exists(state / "pending.json"));
  } else {
    // One report per streak: the queue may grow past the limit again after
    // a save succeeded.
    EXPECT_GE(count_of(log, server::WRITE_FAILED_TEXT), 1u) << log.substr(0, 4000);
    EXPECT_GE(count_of(log, server::WRITE_RECOVERED_TEXT), 1u) << log.substr(0, 4000);
    // With a 700-byte limit a small queue saves again, and the last save of the empty queue writes
    // "[]".
    EXPECT_EQ(read_text(state / "pending.json"), "[]");
  }
  const Tally t = tally_results(dir.path() / "race.db", dir.path(), TOTAL);
  std::printf("faults: queue file %s: %zu failed-save reports, results lost %d, accepted twice %d\n",
              GetParam().name, count_of(log, server::WRITE_FAILED_TEXT), t.lost, t.twice);
  EXPECT_EQ(t.lost, 0);
  EXPECT_EQ(t.twice, 0);
  EXPECT_EQ(t.unknown, 0);
}

// Each StateFault's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    States, QueueFileFaults,
    ::testing::Values(StateFault{"unwritable_file_keeps_the_queue_in_memory", true, ""},
                      StateFault{"full_disk_recovers_once_the_queue_shrinks", false, "700"}),
    [](const ::testing::TestParamInfo<StateFault>& info) { return std::string(info.param.name); });

}  // namespace
