// The client's four threads at work together in one process, for the
// thread sanitizer: the sampling thread (simulated source, race
// supervision), the event-polling and upload threads against a loopback
// server, and this thread as the UI thread running the pump, posting
// results as the supervision does and taking calibration points.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/client.h"
#include "app/view.h"
#include "core/ids.h"
#include "server/result_record.h"
#include "server/scripted_server.h"
#include "server/temp_dir.h"

namespace {

using core::Json;

// Keeps the log lines and counts telemetry updates so the test can check afterwards that the
// sampling thread's output reached the view.
class QuietView : public app::View {
 public:
  explicit QuietView(std::string server) : server_(std::move(server)) {}
  std::string server_text() const override { return server_; }
  std::string user_text() const override { return "pilot"; }
  std::string password_text() const override { return "secret"; }
  std::string event_text() const override { return event_; }
  void set_event_text(const std::string& text) override { event_ = text; }
  void set_status_text(const std::string&) override {}
  void set_telemetry_text(const std::string&) override { ++telemetry_shown; }
  void write(const std::string& message) override { lines.push_back(message); }
  void show_logged_in() override { logged_in = true; }
  void set_clipboard(const std::string&) override {}
  void show_login_error(const std::string& message) override { lines.push_back("login error: " + message); }

  bool logged_in = false;
  int telemetry_shown = 0;
  std::vector<std::string> lines;

 private:
  std::string server_, event_;
};

TEST(ClientThreads, SamplingPollingUploadAndPumpRunTogetherAndEveryResultIsSent) {
  constexpr int RESULTS = 40;
  testing_files::TempDir dir;
  testing_server::ScriptedServer server;
  server.script("/api/login", {{200, "{\"token\": \"t0k\", \"display_name\": \"P\"}"}});
  server.script("/api/me/event", {{200, "{\"event\": {\"id\": 1, \"name\": \"N\", \"mode_label\": \"L\"}}"}});
  // The 503 between two successes sends at least one upload down the retry path while the pump
  // keeps posting.
  server.script("/api/results", {{200, "{\"text\": \"ok\"}"}, {503, "{\"error\": \"busy\"}"}, {200, "{\"text\": \"ok\"}"}});

  QuietView view(server.address());
  app::Client::Options options;
  options.mock = true;
  options.pending_file = dir.path() / "pending.json";
  options.clock = core::Clock{core::wall_seconds, core::monotonic_seconds};
  // Short waits keep the run short; the threads still wait and wake as in
  // the client.
  options.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s / 10)); };
  options.make_api = [](const std::string& address) {
    return std::make_shared<server::Api>(
        address, server::ApiLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  };
  {
    app::Client client(view, options);
    client.start();
    // start logs in on this thread, so the view must already show the login before any result is
    // posted.
    ASSERT_TRUE(view.logged_in);
    const Json event{{"id", 1}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int posted = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // One result per pass, about 5 ms apart, so posting, drain and calibrate on this thread
      // overlap the upload thread's work.
      if (posted < RESULTS) {
        Json record = server::landing_record(-120.0, 1.2, 60.0, "C172", 1.0, 2.0, core::new_uuid_hex());
        server::complete_record(record, event);
        client.state()->post_result(std::move(record));
        ++posted;
      }
      client.drain();
      client.calibrate();
      // Leaves as soon as all 40 results are posted and the queue is empty; otherwise the 30 s
      // deadline ends the loop and the check below fails.
      if (posted == RESULTS && client.state()->pending.size() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    client.drain();
    EXPECT_EQ(client.state()->pending.size(), 0u);
    // Clearing running lets the threads end; wait_threads_ended gives them 10.0 to do so.
    client.state()->running = false;
    EXPECT_TRUE(client.state()->wait_threads_ended(10.0));
  }
  int submitted_ok = 0;
  // Every request to /api/results counts, the one answered 503 included, so the total can exceed
  // RESULTS, hence greater or equal.
  for (const auto& r : server.received()) submitted_ok += r.path == "/api/results";
  EXPECT_GE(submitted_ok, RESULTS);
  EXPECT_GT(view.telemetry_shown, 0);
}

}  // namespace
