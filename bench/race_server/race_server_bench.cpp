// The race server in this process on loopback, driven by one keep-alive
// HTTP client: result submissions answered as duplicates (a read), accepted
// (a durable insert), and the course finish verification on its own.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/ids.h"
#include "core/json_text.h"
#include "race_server/course_check.h"
#include "race_server/course_flight.h"
#include "race_server/credentials.h"
#include "race_server/http_server.h"
#include "race_server/race_service.h"

namespace {

using core::Json;

// Only submission_id and event_id vary. The benchmarks reuse one submission_id for the duplicate
// path and a fresh one per request for inserts.
Json landing(const std::string& submission_id, Json event_id) {
  return {{"touchdown_fpm", -152.4}, {"touchdown_g", 1.234}, {"flight_seconds", 61.0}, {"aircraft", "Cessna 172"},
          {"lat", 31.19},           {"lon", 121.33},        {"submission_id", submission_id}, {"event_id", event_id}};
}

// One server for the whole run, on a fresh database in a temporary folder.
class BenchServer {
 public:
  // Writes the shared password file and seeds two pilots: "bench" on event 1 and "ace" on course
  // event 30. It then opens the store on bench.sqlite in the folder and serves HTTP from a
  // background thread.
  BenchServer() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("quorvel-race-bench-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "pw") << "bench-password";
    Json seed = {{"pilots", Json::array({{{"username", "bench"}, {"password_file", "pw"}, {"current_event", 1}},
                                         {{"username", "ace"}, {"password_file", "pw"}, {"current_event", 30}}})},
                 {"events", Json::array({{{"id", 1}, {"name", "着陆"}, {"mode_label", "着陆评分"}},
                                         race_server_test::course_event(30)})}};
    seed["events"][1].erase("max_attempts");
    race_server::sodium_ready();
    store_ = std::make_unique<race_server::Store>((dir_ / "bench.sqlite").string());
    race_server::apply_seed(*store_, race_server::parse_seed(seed, dir_));
    service_ = std::make_unique<race_server::RaceService>(*store_);
    http_ = std::make_unique<race_server::HttpServer>(*service_, nullptr, false);
    // Port 0 lets the system choose a free port; bind returns the one chosen, and client_for
    // connects to it.
    port_ = http_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { http_->run(); });
  }
  // The serving thread is stopped and joined before the server, service and store it uses are
  // destroyed, in that order; only then is the folder deleted.
  ~BenchServer() {
    http_->stop();
    thread_.join();
    http_.reset();
    service_.reset();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<race_server::Store> store_;
  std::unique_ptr<race_server::RaceService> service_;
  std::unique_ptr<race_server::HttpServer> http_;
  std::thread thread_;
  int port_ = 0;
};

// Started on first use, shared by all benchmarks, torn down at exit.
BenchServer& server() {
  static BenchServer s;
  return s;
}

// Logs in over one keep-alive connection and writes the returned token into token. Throws
// runtime_error when there is no answer or the status is not 200.
std::unique_ptr<httplib::Client> client_for(const std::string& user, std::string& token) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", server().port());
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);  // as libcurl, the client's HTTP library, does by default
  Json login = {{"username", user}, {"password", "bench-password"}, {"machine_id", "m"}, {"machine_name", "bench"},
                {"version", "0.5-live-data"}};
  auto r = client->Post("/api/login", core::to_line(login), "application/json");
  if (!r || r->status != 200) throw std::runtime_error("bench login failed");
  token = Json::parse(r->body)["token"].get<std::string>();
  return client;
}

// Posts body() once per iteration with the bearer token. The first missing or non-200 answer marks
// the run as failed and ends the loop. Items processed equals iterations, that is requests.
void post_all(benchmark::State& state, httplib::Client& client, const std::string& token,
              const std::function<std::string()>& body) {
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  for (auto _ : state) {
    auto r = client.Post("/api/results", headers, body(), "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(r->body);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_results_duplicate(benchmark::State& state) {
  std::string token;
  auto client = client_for("bench", token);
  const std::string body = core::to_line(landing(core::new_uuid_hex(), 1));
  // This first post, outside the timed loop, stores the record, so every timed post repeats an
  // existing submission.
  client->Post("/api/results", {{"Authorization", "Bearer " + token}}, body, "application/json");
  post_all(state, *client, token, [&] { return body; });
}
BENCHMARK(BM_results_duplicate)->MinTime(2.0)->UseRealTime();

void BM_results_accepted_landing(benchmark::State& state) {
  std::string token;
  auto client = client_for("bench", token);
  // A new UUID per request makes each submission distinct, so each one takes the accepting path.
  post_all(state, *client, token, [] { return core::to_line(landing(core::new_uuid_hex(), 1)); });
}
BENCHMARK(BM_results_accepted_landing)->MinTime(2.0)->UseRealTime();

void BM_results_accepted_course_finish(benchmark::State& state) {
  std::string token;
  auto client = client_for("ace", token);
  Json record = race_server_test::genuine_course_finish(race_server_test::course_event(30));
  // The genuine finish is built once; each request changes only its submission_id.
  post_all(state, *client, token, [&] {
    record["submission_id"] = core::new_uuid_hex();
    return core::to_line(record);
  });
}
BENCHMARK(BM_results_accepted_course_finish)->MinTime(2.0)->UseRealTime();

// The verification alone, for a proof of 10 entries (5 checkpoints, 2 laps).
void BM_course_finish_verification(benchmark::State& state) {
  const Json event = race_server_test::course_event(30);
  const Json record = race_server_test::genuine_course_finish(event);
  for (auto _ : state) {
    auto problem = race_server::course_finish_problem(event, record);
    // A returned problem means the record did not pass verification, and the run is marked as an
    // error.
    if (problem) state.SkipWithError(problem->c_str());
  }
  // Items are proof entries per verification, so the rate reads as entries checked per second.
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(record["checkpoint_proof"].size()));
}
BENCHMARK(BM_course_finish_verification);

}  // namespace

BENCHMARK_MAIN();
