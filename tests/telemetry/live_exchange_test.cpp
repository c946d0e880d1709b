// The FSUIPC client against a real fsuipc-standin process over the stand-in
// transport: a Unix-domain socket for the window, POSIX shared memory for the
// mapping. Every test starts its own stand-in in a private directory and
// stops it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "encode.h"
#include "flight.h"
#include "telemetry/fsx_source.h"
#include "telemetry/offsets.h"
#include "telemetry/platform/platform_posix.h"
#include "telemetry/readiness.h"

extern char** environ;

namespace telemetry {
namespace {

const std::string FLIGHT = QUORVEL_STANDIN_FLIGHT;

// A private directory of window sockets, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/qfsuipc-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One fsuipc-standin process, stopped (and reaped) by the destructor.
class Standin {
 public:
  Standin(const std::string& dir, std::vector<std::string> options) {
    std::vector<std::string> args{QUORVEL_STANDIN_EXE, FLIGHT, "--max-seconds", "60"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The private directory is set first and any inherited value is skipped below, so the child
    // serves this test's directory only.
    std::vector<std::string> env_text{"QUORVEL_FSUIPC_DIR=" + dir};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("QUORVEL_FSUIPC_DIR=", 0) != 0) env_text.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the adddup2 copy on stdout does not carry
    // the flag, so the child still writes there.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    // With pid_ at -1 there is no child to signal or wait for.
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start fsuipc-standin");
    }
    // Blocks until the child prints "ready" or 10 s pass; the output seen so far goes into the
    // error text.
    if (!wait_for_output("ready", std::chrono::seconds(10))) throw std::runtime_error("stand-in not ready: " + text_);
  }

  // Sends SIGTERM, waits up to 5 s, then sends SIGKILL and reaps, so no zombie is left in either
  // path.
  ~Standin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(out_);
  }

  // Waits (bounded) until the process has ended by itself.
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Polls with WNOHANG every 10 ms; once the child is reaped, pid_ becomes -1 so the
      // destructor signals no reused pid.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  // Appends stdout to text_ until word appears. Each poll gets only the time left, so the whole
  // wait stays within limit; a time-out, read error or end-of-file returns false.
  bool wait_for_output(const std::string& word, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text_.find(word) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Returns the FsuipcError message, or a marker text when nothing is thrown so the comparison fails
// visibly; other exceptions pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const FsuipcError& e) {
    return e.what();
  }
  return "(no FsuipcError)";
}

// The samples of the flight as the stand-in's encoding and the decoder make them.
std::vector<Sample> decoded_flight() {
  std::vector<Sample> out;
  const standin::Flight flight = standin::Flight::load(FLIGHT);
  for (const auto& p : flight.points()) {
    Sample s = decode(standin::encode_answers(p.sample));
    s.set(Field::telemetry_source, FSX_SOURCE_NAME);
    out.push_back(s);
  }
  return out;
}

TEST(LiveExchange, fsx_source_delivers_ready_samples_of_the_flight) {
  TempDir dir;
  Standin standin(dir.path(), {"--loop"});
  platform::PosixPlatform p(dir.path());
  FsxSource source(p);
  const auto expected = decoded_flight();
  // Five reads of the looping flight: each must be ready, carry all FIELD_COUNT fields with
  // telemetry_source last, and equal one of the decoded flight samples.
  for (int i = 0; i < 5; ++i) {
    SamplePtr s = source.read();
    EXPECT_TRUE(telemetry_ready(*s));
    EXPECT_EQ(s->to_json().size(), FIELD_COUNT);
    EXPECT_EQ(s->to_json().back(), FSX_SOURCE_NAME) << "telemetry_source comes last";
    EXPECT_NE(std::find(expected.begin(), expected.end(), *s), expected.end()) << s->to_json().dump();
  }
  source.close();
  // A second close must do no harm.
  source.close();
}

TEST(LiveExchange, shared_memory_is_gone_after_close) {
  TempDir dir;
  Standin standin(dir.path(), {"--hold"});
  platform::PosixPlatform p(dir.path());
  Fsuipc ipc(p);
  // The mapping appears under /dev/shm with the connection's name; it must exist while open and be
  // gone after close.
  const std::string shm = "/dev/shm/" + ipc.name();
  EXPECT_TRUE(std::filesystem::exists(shm));
  ipc.read(OFFSETS);
  ipc.close();
  EXPECT_FALSE(std::filesystem::exists(shm));
}

TEST(LiveExchange, no_standin_is_not_found) {
  TempDir dir;
  platform::PosixPlatform p(dir.path());
  // Nothing serves the empty directory, so the Fsuipc constructor itself throws.
  EXPECT_EQ(error_of([&] { Fsuipc ipc(p); }), FSUIPC_NOT_FOUND_TEXT);
}

TEST(LiveExchange, old_window_class_is_found_too) {
  TempDir dir;
  Standin standin(dir.path(), {"--hold", "--class", "FS98MAIN"});
  platform::PosixPlatform p(dir.path());
  Fsuipc ipc(p);
  EXPECT_EQ(ipc.read(OFFSETS).size(), OFFSETS.size());
}

TEST(LiveExchange, standin_that_never_answers_runs_into_the_time_out) {
  TempDir dir;
  Standin standin(dir.path(), {"--hold", "--no-answer"});
  platform::PosixPlatform p(dir.path());
  Fsuipc ipc(p);
  // The request is never answered, so the read must end in the no-answer error rather than block.
  EXPECT_EQ(error_of([&] { ipc.read(OFFSETS); }), FSUIPC_NO_ANSWER_TEXT);
}

TEST(LiveExchange, result_2_is_no_answer) {
  TempDir dir;
  // A result of 2 gives the same error text as the time-out.
  Standin standin(dir.path(), {"--hold", "--result", "2"});
  platform::PosixPlatform p(dir.path());
  Fsuipc ipc(p);
  EXPECT_EQ(error_of([&] { ipc.read(OFFSETS); }), FSUIPC_NO_ANSWER_TEXT);
}

TEST(LiveExchange, loading_phase_gives_zero_samples_that_are_not_ready) {
  TempDir dir;
  // The loading phase outlasts the test, so the answer is all zeros: an empty title and rate 0
  // make the sample not ready.
  Standin standin(dir.path(), {"--hold", "--loading", "60"});
  platform::PosixPlatform p(dir.path());
  FsxSource source(p);
  SamplePtr s = source.read();
  EXPECT_FALSE(telemetry_ready(*s));
  EXPECT_EQ(*s->text(Field::aircraft), "");
  EXPECT_EQ(*s->number(Field::sim_rate), 0.0);
}

TEST(LiveExchange, standin_leaving_mid_flight_fails_the_next_read_then_is_not_found) {
  TempDir dir;
  Standin standin(dir.path(), {"--loop", "--exit-after", "0.3"});
  platform::PosixPlatform p(dir.path());
  FsxSource source(p);
  EXPECT_TRUE(telemetry_ready(*source.read()));
  ASSERT_TRUE(standin.wait_exit(std::chrono::seconds(10)));
  EXPECT_EQ(error_of([&] { source.read(); }), FSUIPC_NO_ANSWER_TEXT);
  source.close();
  EXPECT_EQ(error_of([&] { FsxSource again(p); }), FSUIPC_NOT_FOUND_TEXT);
}

TEST(LiveExchange, standin_refuses_a_directory_others_may_write_into) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // Runs through the shell so the variable can be set inline; all output is discarded.
  const std::string command = "QUORVEL_FSUIPC_DIR=" + dir.path() + " " + QUORVEL_STANDIN_EXE + " " + FLIGHT +
                              " --hold --max-seconds 1 >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/UIPCMAIN.sock"));
}

TEST(StandinTransport, memories_of_ended_processes_are_removed_at_the_first_mapping) {
  // The child exits at once and is reaped, so its pid names a process that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // dead carries the ended pid; alive and mine both carry this process's pid, with different
  // second arguments.
  const std::string dead = connection_name(static_cast<std::uint32_t>(child), 1);
  const std::string alive = connection_name(static_cast<std::uint32_t>(::getpid()), 0xFFFF);
  for (const std::string& name : {dead, alive}) {
    // Both memories are created directly with shm_open, as leftovers of other connections would
    // be.
    int fd = ::shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  TempDir dir;
  platform::PosixPlatform p(dir.path());
  const std::string mine = connection_name(static_cast<std::uint32_t>(::getpid()), 0xFFFE);
  // The first mapping sweeps memories whose owning process has ended: dead goes, alive stays.
  platform::Handle h = p.create_file_mapping(platform::INVALID_HANDLE, nullptr, 4, 0, 32768,
                                             std::u16string(mine.begin(), mine.end()));
  EXPECT_NE(h, 0u);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + dead));
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + alive));
  // Closing the handle removes mine; alive has to be unlinked by hand because its process is still
  // running.
  p.close_handle(h);
  ::shm_unlink(("/" + alive).c_str());
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + mine));
}

TEST(LiveExchange, two_threads_open_and_read_at_once) {
  TempDir dir;
  Standin standin(dir.path(), {"--hold"});
  platform::PosixPlatform p(dir.path());
  std::string names[2];
  bool ok[2] = {false, false};
  // Each thread opens its own connection and reads 20 times; any exception leaves ok false instead
  // of ending the thread.
  auto work = [&](int i) {
    try {
      Fsuipc ipc(p);
      names[i] = ipc.name();
      for (int k = 0; k < 20; ++k) decode(ipc.read(OFFSETS));
      ok[i] = true;
    } catch (const std::exception&) {
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0] && ok[1]);
  // Connections opened at the same time must get distinct names.
  EXPECT_NE(names[0], names[1]);
}

}  // namespace
}  // namespace telemetry
