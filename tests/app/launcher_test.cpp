// The launcher `quorvel` as a process: a copy of the built executable in a
// fresh directory, so that its state directory "client-data" lands there.
// Every run is bounded; the offscreen platform and QUORVEL_NO_DIALOG keep
// the fatal-error dialog from waiting for a person.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "core/json.h"
#include "core/json_text.h"
#include "race_server/server_process.h"
#include "server/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using race_server_test::read_all;
using race_server_test::spawn_with_pipe;
using race_server_test::wait_bounded;

// Every process wait and pipe read in these tests is bounded by this limit.
constexpr auto RUN_LIMIT = std::chrono::seconds(30);
// Every refused argument list must put this text on standard error.
const char* const USAGE = "Use the real-flight launcher without extra arguments.";

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Each test gets a fresh temporary directory containing a copy of the executable. The state
// directory is placed next to the copy, so it never goes into the build tree.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    fs::create_directories(bin());
    fs::copy_file(QUORVEL_EXE, exe());
    // The directory from QUORVEL_FSUIPC_DIR exists but stays empty unless FSUIPC_STANDIN_EXE is
    // running.
    fs::create_directories(fsuipc_dir());
  }

  fs::path bin() const { return dir.path() / "bin"; }
  fs::path exe() const { return bin() / "quorvel"; }
  fs::path state() const { return bin() / "client-data"; }
  fs::path fsuipc_dir() const { return dir.path() / "fsuipc"; }

  std::map<std::string, std::string> env() const {
    // The offscreen platform and QUORVEL_NO_DIALOG let a run finish without a display or a person.
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"QUORVEL_NO_DIALOG", "1"}, {"QUORVEL_FSUIPC_DIR", fsuipc_dir().string()}};
  }

  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), exe().string());
    const fs::path err_file = dir.path() / "stderr.txt";
    // The old stderr file is removed first, so the Outcome never shows text from an earlier run.
    fs::remove(err_file);
    int fd = -1;
    const pid_t pid = spawn_with_pipe(args, env(), err_file, fd);
    // The child's pipe is read before its exit code is collected, and both steps are bounded by
    // RUN_LIMIT.
    read_all(fd, RUN_LIMIT);
    close(fd);
    Outcome r;
    r.exit_code = wait_bounded(pid, RUN_LIMIT);
    r.err = testing_files::read_bytes(err_file);
    return r;
  }

  testing_files::TempDir dir;
};

// This is the exact first text of the report: the key order, two-space indentation and line ends,
// up to the source line.
std::string expected_report_head() {
  return std::string("{\n") + "  \"ok\": true,\n" + "  \"version\": \"0.5-live-data\",\n" +
         "  \"source\": \"fsx-fsuipc4\",\n";
}

TEST_F(LauncherTest, CheckWithoutSimulatorWritesTheReportAndCreatesTheStateDirectory) {
  const fs::path report = dir.path() / "report.json";
  testing_files::write_bytes(report, "old content");
  // Arguments after the report path are ignored, and the old content of the report file is
  // replaced.
  const Outcome r = run({"--check", report.string(), "ignored", "too"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(state()));
  // The check reports where the pending file lives but creates neither the pending file nor the
  // machine-id file.
  EXPECT_FALSE(fs::exists(state() / "pending.json"));  // read, never created
  EXPECT_FALSE(fs::exists(state() / "machine-id.txt"));

  const std::string text = testing_files::read_bytes(report);
  const core::Json j = core::Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Without the simulator, the last key is fsx_unavailable, and it carries the pilot-facing
  // message.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "source", "curl", "tk", "gui", "pending_file",
                                             "fsx_unavailable"}));
  EXPECT_EQ(text.rfind(expected_report_head(), 0), 0u) << text;
  EXPECT_NE(text.find("  \"gui\": \"FSX 赛事客户端 · Tindrel\",\n"), std::string::npos) << text;
  EXPECT_EQ(j["pending_file"], (state() / "pending.json").string());
  EXPECT_EQ(j["fsx_unavailable"], "找不到 FSUIPC，请确认 FSX 已启动并安装了 FSUIPC4");
  EXPECT_FALSE(j["curl"].get<std::string>().empty());
  EXPECT_EQ(j["tk"].get<std::string>().substr(0, 2), "6.");
  // The report has no line end after the closing brace, and it matches core::to_indented byte for
  // byte.
  EXPECT_EQ(text.back(), '}');  // no line end after the closing brace
  EXPECT_EQ(text, core::to_indented(j, "\n"));
}

TEST_F(LauncherTest, CheckAgainstTheStandInReportsTheDecodedSample) {
  const fs::path err_file = dir.path() / "standin.txt";
  int fd = -1;
  // The process holds its landing flight open for up to 60 seconds and writes "ready" once it is
  // listening.
  const pid_t standin = spawn_with_pipe({FSUIPC_STANDIN_EXE, "--hold", "--max-seconds", "60", LANDING_FLIGHT},
                                        {{"QUORVEL_FSUIPC_DIR", fsuipc_dir().string()}}, err_file, fd);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
  // This loop reads in 200 ms slices until "ready" appears or RUN_LIMIT passes.
  while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    out += read_all(fd, std::chrono::milliseconds(200));
  }
  ASSERT_NE(out.find("ready"), std::string::npos) << testing_files::read_bytes(err_file);

  const fs::path report = dir.path() / "report.json";
  const Outcome r = run({"--check", report.string()});
  // The process is stopped only after the check has run, and it is always reaped, even when the
  // check failed.
  kill(standin, SIGTERM);
  wait_bounded(standin, RUN_LIMIT);
  close(fd);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const core::Json j = core::Json::parse(testing_files::read_bytes(report));
  ASSERT_TRUE(j.contains("fsx")) << j.dump();
  EXPECT_FALSE(j.contains("fsx_unavailable"));
  // When the simulator answers, fsx replaces fsx_unavailable as the last key of the report.
  EXPECT_EQ(std::prev(j.end()).key(), "fsx");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["fsx"].items()) keys.push_back(k);
  // These are the Field names in Field order, without telemetry_source.
  EXPECT_EQ(keys, (std::vector<std::string>{"crashed", "on_ground", "vs_fpm", "g_force", "lat", "lon", "aircraft",
                                             "alt_m", "agl_m", "pitch_deg", "bank_deg", "paused", "slew", "loading",
                                             "sim_rate"}));
  // The stand-in confirms that this is one of its flight's samples.
  const fs::path sample = dir.path() / "sample.json";
  // The sample is written as one JSON line, and --match exits 0 only if it equals one of that
  // flight's samples.
  testing_files::write_bytes(sample, core::to_line(j["fsx"]) + "\n");
  const auto match = race_server_test::run_command({FSUIPC_STANDIN_EXE, "--match", sample.string(), LANDING_FLIGHT},
                                                   dir.path() / "match.txt");
  EXPECT_EQ(match.exit_code, 0) << match.out;
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
};

// Each entry fails for a different reason: --check without a path, an unknown flag, a bare
// argument, or --check in a position other than first.
const ArgumentCase kBadArguments[] = {
    {"check_without_path_is_refused", {"--check"}},
    {"unknown_flag_is_refused", {"--mock"}},
    {"plain_argument_is_refused", {"report.json"}},
    {"check_not_first_is_refused", {"x", "--check", "report.json"}},
};

TEST_F(LauncherTest, OtherArgumentsEndInTheFatalErrorAfterCreatingTheStateDirectory) {
  for (const auto& c : kBadArguments) {
    SCOPED_TRACE(c.name);
    // The state directory is removed before each case, which shows that every refused run creates
    // it again before it fails.
    fs::remove_all(state());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(USAGE), std::string::npos) << r.err;
    // The fatal report names the exception kind and the place it was caught, besides the usage
    // text.
    EXPECT_NE(r.err.find("Kind: std::invalid_argument"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Where: main"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(state()));
  }
}

TEST_F(LauncherTest, UnwritableReportPathIsFatalAndWritesNothing) {
  // The parent directory of this path does not exist, so the report cannot be written and nothing
  // is created.
  const fs::path report = dir.path() / "missing" / "report.json";
  const Outcome r = run({"--check", report.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot write the check report"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(LauncherTest, StateDirectoryThatIsAFileIsFatal) {
  // A plain file at the state path makes creating the directory fail before any report is written.
  testing_files::write_bytes(state(), "not a directory");
  const Outcome r = run({"--check", (dir.path() / "report.json").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("creating the state directory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "report.json"));
}

TEST_F(LauncherTest, NormalRunKeepsRunningUntilStopped) {
  const fs::path err_file = dir.path() / "run.txt";
  int fd = -1;
  const pid_t pid = spawn_with_pipe({exe().string()}, env(), err_file, fd);
  // Still running after a while: the window's main loop holds it.
  int status = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // waitpid with WNOHANG returns 0 while the child is still alive, so after 1.5 s the process must
  // not have exited.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << testing_files::read_bytes(err_file);
  kill(pid, SIGKILL);
  wait_bounded(pid, RUN_LIMIT);
  close(fd);
  EXPECT_TRUE(fs::is_directory(state()));
}

// Only an unset variable gives the default address; an empty value is returned as the empty
// string.
TEST(ServerAddress, ComesFromTheEnvironmentEvenWhenEmpty) {
  unsetenv("QUORVEL_SERVER_URL");
  EXPECT_EQ(app::server_address_from_env(), "http://127.0.0.1:8081");
  setenv("QUORVEL_SERVER_URL", "http://race.example:9000", 1);
  EXPECT_EQ(app::server_address_from_env(), "http://race.example:9000");
  setenv("QUORVEL_SERVER_URL", "", 1);
  EXPECT_EQ(app::server_address_from_env(), "");
  // The variable is unset again so later tests in the process see the default.
  unsetenv("QUORVEL_SERVER_URL");
}

}  // namespace
