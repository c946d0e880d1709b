// End to end on loopback: the real race server process, fsuipc-standin
// playing a recorded flight over the stand-in FSUIPC transport, and the
// client's window (offscreen) driven through its widgets. Every wait is
// bounded; every process a test starts, the test stops.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <fstream>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "app/app.h"
#include "app/qt_app.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "race_server/course_flight.h"
#include "race_server/server_process.h"
#include "server/temp_dir.h"
#include "telemetry/mock_source.h"
#include "telemetry/sample.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using race_server_test::ServerProcess;

const char* const PASSWORD = "e2e-demo-password";
constexpr int COURSE_EVENT_ID = 30;  // race_server_test::course_event: a compact two-lap course

// A recorded flight over the compact test course, as fsuipc-standin plays it
// (JSON Lines of {"t", "sample"} at 20 samples a second): take-off west of
// the start gate, east through the five checkpoints, back west (crossing the
// planes against their heading, which never counts), east again for the
// second lap, then a landing. 80 m/s, so that one step is 4 m: far below the
// course timer's speed limit even when the client's reads jitter.
void write_course_flight(const fs::path& file) {
  using telemetry::Field;
  constexpr double HZ = 20.0, LAT = 31.19, FPM_PER_MPS = 196.850393700787;
  const double m_per_deg_lon = 111320.0 * std::cos(LAT * 3.14159265358979323846 / 180.0);
  std::ofstream out(file, std::ios::binary);
  double t = 1000.0, lon = 121.290, alt = 0.0;
  auto put = [&](bool on_ground, double vs_mps, double pitch) {
    telemetry::Sample s = race_server_test::flight_sample(LAT, lon);
    s.set(Field::on_ground, on_ground).set(Field::alt_m, alt).set(Field::agl_m, alt);
    s.set(Field::vs_fpm, vs_mps * FPM_PER_MPS).set(Field::pitch_deg, pitch);
    out << core::to_line(Json{{"t", t}, {"sample", s.to_json()}}) << "\n";
    t += 1.0 / HZ;
  };
  auto hold = [&](double seconds) {
    for (int i = 0; i < seconds * HZ; ++i) put(true, 0.0, 0.0);
  };
  auto fly = [&](double to_lon, double to_alt, double speed) {
    const double dist = std::abs(to_lon - lon) * m_per_deg_lon;
    const int n = std::max(1, static_cast<int>(std::ceil(dist / speed * HZ)));
    const double from_lon = lon, from_alt = alt;
    const double vs = (to_alt - from_alt) / (dist / speed);
    const double pitch = std::atan2(to_alt - from_alt, dist) * 180.0 / 3.14159265358979323846;
    for (int i = 1; i <= n; ++i) {
      lon = from_lon + (to_lon - from_lon) * i / n;
      alt = from_alt + (to_alt - from_alt) * i / n;
      put(false, vs, pitch);
    }
  };
  hold(3.0);
  fly(121.295, 300.0, 60.0);
  fly(121.320, 300.0, 80.0);
  fly(121.295, 300.0, 80.0);
  fly(121.320, 300.0, 80.0);
  fly(121.330, 0.0, 60.0);
  hold(5.0);
}

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    app_test::qt_app();
    core::set_machine_file(dir.path() / "machine-id.txt");
    fsuipc_dir = dir.path() / "fsuipc";
    fs::create_directories(fsuipc_dir);
    fs::permissions(fsuipc_dir, fs::perms::owner_all);
    setenv("QUORVEL_FSUIPC_DIR", fsuipc_dir.c_str(), 1);
  }
  ~EndToEnd() override {
    if (standin_pid > 0) {
      kill(standin_pid, SIGTERM);
      race_server_test::wait_bounded(standin_pid, std::chrono::seconds(10));
      close(standin_fd);
    }
  }

  // The demo seed; `current_event` replaces the demo pilot's event (1: the
  // landing event, whose landings the server accepts and lists).
  std::unique_ptr<ServerProcess> start_server(int current_event = 3) {
    std::ifstream in(DEMO_SEED);
    Json seed = Json::parse(in);
    seed["events"].push_back(race_server_test::course_event(COURSE_EVENT_ID));
    seed["pilots"][0]["current_event"] = current_event;
    const fs::path seed_file = dir.path() / "seed.json";
    std::ofstream(seed_file) << seed.dump();
    return std::make_unique<ServerProcess>(seed_file, dir.path() / "race.sqlite",
                                           std::map<std::string, std::string>{{"QUORVEL_DEMO_PASSWORD", PASSWORD}},
                                           dir.path() / "server.log");
  }

  // Every result the server accepted, oldest first.
  std::vector<Json> server_results() {
    const auto r = race_server_test::run_command(
        {QUORVEL_RACE_SERVER_EXE, "results", "--db", (dir.path() / "race.sqlite").string()}, dir.path() / "results.log");
    std::vector<Json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }

  void start_standin(const char* flight) {
    standin_pid = race_server_test::spawn_with_pipe({FSUIPC_STANDIN_EXE, "--hold", "--max-seconds", "400", flight},
                                                    {}, dir.path() / "standin.log", standin_fd);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      out += race_server_test::read_all(standin_fd, std::chrono::milliseconds(200));
    }
    ASSERT_NE(out.find("ready"), std::string::npos);
  }

  // Runs the window's event loop until `done` holds or `limit` passes.
  static bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (done()) return true;
      QThread::msleep(20);
    }
    return false;
  }

  // Logs in through the widgets and waits for the first event line.
  void log_in(app::App& a, int port, const char* event_name = "虹桥官方赛道") {
    a.login_error_dialog = [](const std::string& m) { FAIL() << "login failed: " << m; };
    a.server_entry()->setText(QString::fromStdString("http://127.0.0.1:" + std::to_string(port)));
    a.user_entry()->setText("demo");
    a.password_entry()->setText(PASSWORD);
    a.login_button()->click();
    ASSERT_FALSE(a.login_button()->isEnabled());
    ASSERT_TRUE(pump_until([&] { return !a.event_label()->text().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(a.event_label()->text().contains(QString::fromUtf8(event_name)), true)
        << a.event_label()->text().toStdString();
  }

  // Simulated mode on a clock that runs `speed` times faster, so that a
  // MockSource cycle (one landing every 30 s) takes 30 / speed seconds.
  app::Client::Options fast_mock(double speed) {
    const double start = core::wall_seconds();
    const double mono_start = core::monotonic_seconds();
    auto wall = [=] { return start + (core::wall_seconds() - start) * speed; };
    auto mono = [=] { return mono_start + (core::monotonic_seconds() - mono_start) * speed; };
    app::Client::Options o;
    o.mock = true;
    o.open_source = [wall] { return std::make_unique<telemetry::MockSource>(wall); };
    o.clock = core::Clock{wall, mono};
    o.pending_file = dir.path() / "pending.json";
    return o;
  }

  testing_files::TempDir dir;
  fs::path fsuipc_dir;
  pid_t standin_pid = -1;
  int standin_fd = -1;
};

TEST_F(EndToEnd, CourseFlightInRealModeIsAcceptedWithItsProofAndALanding) {
  const fs::path flight = dir.path() / "course_flight.jsonl";
  write_course_flight(flight);
  auto server = start_server(COURSE_EVENT_ID);
  QWidget root;
  app::Client::Options o;
  o.pending_file = dir.path() / "pending.json";
  app::App a(&root, std::move(o));
  log_in(a, server->port(), "官方赛道测试");
  start_standin(flight.c_str());

  std::vector<Json> results;
  auto has = [&](const char* what) {
    for (const auto& r : results) {
      const Json& rec = r["record"];
      if (std::string(what) == "course" && rec.value("status", "") == "finished" && r["verdict"] == "accepted" &&
          rec.contains("checkpoint_proof"))
        return true;
    }
    return false;
  };
  // The flight lasts about two minutes.
  const bool done = pump_until(
      [&] {
        static auto next = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        results = server_results();
        return has("course");
      },
      std::chrono::seconds(200));
  EXPECT_TRUE(done) << a.log_pane()->toPlainText().toStdString();
  EXPECT_TRUE(a.log_pane()->toPlainText().contains(QString::fromUtf8("官方赛道全部通过")));
  // The landing at the end reaches the server too, which answers that a
  // course event does not use it; then the queue is empty.
  const auto landing_answered = [&] {
    const QString log = a.log_pane()->toPlainText();
    return log.contains(QString::fromUtf8("检测到接地")) && log.contains(QString::fromUtf8("当前赛事模式不使用这条数据")) &&
           a.client().state()->pending.size() == 0;
  };
  EXPECT_TRUE(pump_until(landing_answered, std::chrono::seconds(30))) << a.log_pane()->toPlainText().toStdString();
  a.client().state()->running = false;
}

TEST_F(EndToEnd, SimulatedLandingReachesTheServer) {
  auto server = start_server(1);
  QWidget root;
  app::App a(&root, fast_mock(5.0));
  log_in(a, server->port(), "虹桥着陆挑战");
  std::vector<Json> results;
  const bool landed = pump_until(
      [&] {
        results = server_results();
        for (const auto& r : results)
          if (r["record"].value("aircraft", "") == "模拟机型 C172" && r["record"].contains("touchdown_fpm")) return true;
        return false;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(landed) << a.log_pane()->toPlainText().toStdString();
  EXPECT_TRUE(a.log_pane()->toPlainText().contains(QString::fromUtf8("检测到接地")));
  a.client().state()->running = false;
}

TEST_F(EndToEnd, ResultsQueuedWhileTheServerIsDownSurviveARestartAndArriveOnce) {
  auto server = start_server(1);
  std::vector<std::string> queued;
  {
    QWidget root;
    app::App a(&root, fast_mock(5.0));
    log_in(a, server->port(), "虹桥着陆挑战");
    server->stop();
    ASSERT_TRUE(pump_until([&] { return a.client().state()->pending.size() >= 2; }, std::chrono::seconds(60)))
        << a.log_pane()->toPlainText().toStdString();
    EXPECT_TRUE(a.log_pane()->toPlainText().contains(QString::fromUtf8("网络异常，稍后重传")));
    for (const auto& r : a.client().state()->pending.snapshot()) queued.push_back(r["submission_id"]);
    // The client goes away without any step of its own: what survives is
    // the queue file as the last save left it.
  }
  ASSERT_GE(queued.size(), 2u);

  server = start_server(1);
  QWidget root;
  app::App a(&root, fast_mock(5.0));
  EXPECT_GE(a.client().state()->pending.size(), queued.size());
  log_in(a, server->port(), "虹桥着陆挑战");
  std::map<std::string, int> seen;
  const bool delivered = pump_until(
      [&] {
        seen.clear();
        for (const auto& r : server_results()) ++seen[r["submission_id"].get<std::string>()];
        for (const auto& id : queued)
          if (seen.count(id) == 0) return false;
        return true;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(delivered) << a.log_pane()->toPlainText().toStdString();
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  a.client().state()->running = false;
}

}  // namespace
