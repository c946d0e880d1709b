// quorvel-faults-client: the client core without its window, for the fault
// injection tests. It is the real client (app::Client: the UI message pump,
// the 'result' handler, the pending queue with its file, the login and the
// upload thread talking to the race server) with a console in place of the
// window, and with results posted as the race supervision posts them
// instead of detected from a flight.
//
//   quorvel-faults-client --state DIR --server URL --user U --password P
//       --from K --to N [--event-id E] [--every-ms M] [--wait-scale S]
//       [--answer-ms A] [--file-size-limit BYTES] [--exit-when-sent]
//       [--max-seconds T] [--real]
//
// Logs in (again every 100 ms until a login succeeds, as a pilot pressing
// the button), then posts the landing results K..N, one every M ms, each
// with the submission_id "{K as 32 hexadecimal digits}", so that the tests
// know which results exist. After the pump has queued result k (the queue
// file holds it), k is written to DIR/progress. The pump runs every 10 ms.
// Every log line of the window goes to stdout. --wait-scale shortens the
// client's waits (0.5 s idle, 5 s retry) by that factor; --answer-ms is the
// API client's answer time limit; --file-size-limit makes every write past
// that many bytes fail, as on a full disk. With --exit-when-sent the
// process ends (status 0) once every result is queued and the queue is
// empty; --max-seconds ends it (status 3) after that long in any case.
// Every change of the status line goes to stdout as "状态：{status}", every
// new event line as "赛事：{event}".
//
// --real runs the client in real mode instead: its sampling thread reads
// FSX through FsxSource (on Linux the stand-in transport, found through
// QUORVEL_FSUIPC_DIR) and the race supervision detects the results; use
// --to 0 to post none of the driver's own. There --wait-scale shortens only
// the waits of a second or more (the reconnect wait, the upload retry, the
// event poll), so that the sampling keeps its pace of 20 reads a second.

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/client.h"
#include "app/view.h"
#include "core/clock.h"
#include "core/paths.h"
#include "server/api.h"
#include "server/result_record.h"

namespace {

namespace fs = std::filesystem;

class ConsoleView : public app::View {
 public:
  ConsoleView(std::string server, std::string user, std::string password)
      : server_(std::move(server)), user_(std::move(user)), password_(std::move(password)) {}
  std::string server_text() const override { return server_; }
  std::string user_text() const override { return user_; }
  std::string password_text() const override { return password_; }
  std::string event_text() const override { return event_; }
  void set_event_text(const std::string& text) override {
    event_ = text;
    line("赛事：" + text);
  }
  void set_status_text(const std::string& text) override {
    if (text == status_) return;
    status_ = text;
    line("状态：" + text);
  }
  void set_telemetry_text(const std::string&) override {}
  void write(const std::string& message) override { line(message); }
  void show_logged_in() override { logged_in = true; }
  void set_clipboard(const std::string&) override {}
  void show_login_error(const std::string& message) override { line("登录失败：" + message); }

  static void line(const std::string& text) {
    std::printf("%s %s\n", core::local_hms().c_str(), text.c_str());
    std::fflush(stdout);
  }

  bool logged_in = false;

 private:
  std::string server_, user_, password_, event_, status_;
};

std::string submission_id(long k) {
  char id[33];
  std::snprintf(id, sizeof id, "%032lx", k);
  return id;
}

// Replaces `file` with `text` in one step, so that a kill leaves the old or
// the new number.
void write_progress(const fs::path& file, long k) {
  const fs::path side = fs::path(file) += ".new";
  {
    std::ofstream out(side, std::ios::trunc);
    out << k;
  }
  fs::rename(side, file);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--exit-when-sent" || key == "--real") {
      args[key] = "1";
    } else if (i + 1 < argc) {
      args[key] = argv[++i];
    } else {
      std::fprintf(stderr, "missing value for %s\n", key.c_str());
      return 2;
    }
  }
  auto get = [&args](const char* key, const char* fallback) {
    auto it = args.find(key);
    return it == args.end() ? std::string(fallback) : it->second;
  };
  const fs::path state = get("--state", "");
  if (state.empty() || !args.count("--server")) {
    std::fprintf(stderr, "usage: see the head of client_driver.cpp\n");
    return 2;
  }
  const long from = std::stol(get("--from", "1"));
  const long to = std::stol(get("--to", "0"));
  const long event_id = std::stol(get("--event-id", "1"));
  const int every_ms = std::stoi(get("--every-ms", "10"));
  const double wait_scale = std::stod(get("--wait-scale", "1"));
  const int answer_ms = std::stoi(get("--answer-ms", "10000"));
  const bool exit_when_sent = args.count("--exit-when-sent") != 0;
  const double max_seconds = std::stod(get("--max-seconds", "0"));
  const bool real = args.count("--real") != 0;

  if (args.count("--file-size-limit")) {
    // A write past the limit fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::stoul(args["--file-size-limit"]);
    setrlimit(RLIMIT_FSIZE, &limit);
  }

  fs::create_directories(state);
  core::set_machine_file(state / "machine-id.txt");
  ConsoleView view(args["--server"], get("--user", "pilot"), get("--password", ""));

  app::Client::Options options;
  options.mock = !real;
  options.start_sampling = real;
  options.pending_file = state / "pending.json";
  options.clock = core::Clock{core::wall_seconds, core::monotonic_seconds};
  options.sleep = [wait_scale, real](double s) {
    const double scale = real && s < 1.0 ? 1.0 : wait_scale;
    std::this_thread::sleep_for(std::chrono::duration<double>(s * scale));
  };
  options.make_api = [answer_ms](const std::string& address) {
    const server::ApiLimits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(answer_ms)};
    return std::make_shared<server::Api>(address, limits);
  };
  app::Client client(view, options);
  const auto started = std::chrono::steady_clock::now();
  auto out_of_time = [&] {
    return max_seconds > 0 && std::chrono::steady_clock::now() - started > std::chrono::duration<double>(max_seconds);
  };

  const core::Json event{{"id", event_id}};
  long next = from;
  auto last_post = std::chrono::steady_clock::now() - std::chrono::hours(1);
  for (;;) {
    if (out_of_time()) {
      ConsoleView::line("driver: out of time");
      std::fflush(stdout);
      std::_Exit(3);
    }
    if (!view.logged_in) {
      client.start();
      if (!view.logged_in) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto now = std::chrono::steady_clock::now();
    if (next <= to && now - last_post >= std::chrono::milliseconds(every_ms)) {
      core::Json record = server::landing_record(-100.0 - static_cast<double>(next % 500), 1.25, 60.0, "C172",
                                                 31.19, 121.3, submission_id(next));
      server::complete_record(record, event);
      client.state()->post_result(std::move(record));
      client.drain();
      write_progress(state / "progress", next);
      ++next;
      last_post = now;
    }
    client.drain();
    if (exit_when_sent && next > to && view.logged_in && client.state()->pending.size() == 0) {
      client.drain();
      ConsoleView::line("driver: every result sent");
      std::fflush(stdout);
      std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(next <= to ? 1 : 10));
  }
}
