#pragma once
// Runs the real quorvel-race-server executable for a test: starts it with
// extra environment variables, reads the port from its first line, and stops
// it with SIGTERM (SIGKILL after a bounded wait). Every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace race_server_test {

inline constexpr std::chrono::seconds PROCESS_WAIT{10};

struct CommandResult {
  int exit_code = -1;  // -1: killed or did not end in time
  std::string out;
};

// Spawns `args` (args[0] the executable) with stdout on a pipe and stderr to
// `stderr_file`; `env` is added to this process's environment.
inline pid_t spawn_with_pipe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                             const std::filesystem::path& stderr_file, int& out_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  out_fd = fds[0];
  return pid;
}

// Waits for the process to end, up to `limit`; kills it after that.
inline int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Reads from `fd` until end of file or `limit`.
inline std::string read_all(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Runs a command to its end (bounded) and returns its exit code and stdout.
inline CommandResult run_command(const std::vector<std::string>& args, const std::filesystem::path& stderr_file) {
  int fd = -1;
  pid_t pid = spawn_with_pipe(args, {}, stderr_file, fd);
  CommandResult result;
  result.out = read_all(fd, PROCESS_WAIT);
  close(fd);
  result.exit_code = wait_bounded(pid, PROCESS_WAIT);
  return result;
}

class ServerProcess {
 public:
  // Starts `quorvel-race-server serve` on 127.0.0.1, any free port. Throws
  // when the server does not announce its port in time.
  ServerProcess(const std::filesystem::path& seed, const std::filesystem::path& db,
                const std::map<std::string, std::string>& env, const std::filesystem::path& stderr_file)
      : stderr_file_(stderr_file) {
    pid_ = spawn_with_pipe({QUORVEL_RACE_SERVER_EXE, "serve", "--seed", seed.string(), "--db", db.string(), "--host",
                            "127.0.0.1", "--port", "0"},
                           env, stderr_file, out_fd_);
    const std::string prefix = "listening on 127.0.0.1:";
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + PROCESS_WAIT;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out_fd_, &c, 1) != 1) break;
      line.push_back(c);
    }
    if (line.rfind(prefix, 0) != 0 || line.back() != '\n') {
      stop();
      throw std::runtime_error("the race server did not start; first line: " + line);
    }
    port_ = std::stoi(line.substr(prefix.size()));
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }

  // SIGTERM, then waits (bounded); the exit code, or -1 when it had to be
  // killed. Idempotent.
  int stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      exit_code_ = wait_bounded(pid_, PROCESS_WAIT);
      pid_ = -1;
    }
    if (out_fd_ >= 0) {
      close(out_fd_);
      out_fd_ = -1;
    }
    return exit_code_;
  }

 private:
  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  int exit_code_ = -1;
};

}  // namespace race_server_test
