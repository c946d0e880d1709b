// quorvel-race-server: the race server for development, tests and the demo.
//
//   quorvel-race-server serve --seed FILE --db FILE [--host H] [--port N] [--quiet]
//   quorvel-race-server results --db FILE
//
// "serve" loads the seed into the database, prints "listening on HOST:PORT"
// as its first line on stdout and serves until SIGTERM or SIGINT. "results"
// prints every accepted result as one JSON line.

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/json_text.h"
#include "race_server/credentials.h"
#include "race_server/http_server.h"
#include "race_server/race_service.h"
#include "race_server/seed.h"
#include "race_server/store.h"

namespace {

using race_server::Json;

std::mutex log_mutex;

void log_line(const std::string& line) {
  std::lock_guard lock(log_mutex);
  std::cerr << "race-server: " << line << std::endl;
}

int serve(const std::string& seed_file, const std::string& db_file, const std::string& host, int port,
          bool quiet) {
  // Block the stop signals before any thread exists, so that every thread
  // inherits the mask and only the waiting thread below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  race_server::sodium_ready();
  const race_server::Seed seed = race_server::load_seed(seed_file);
  race_server::Store store(db_file);
  race_server::apply_seed(store, seed);
  race_server::RaceService service(store, log_line);
  race_server::HttpServer http(service, log_line, !quiet);
  const int bound = http.bind(host, port);

  std::cout << "listening on " << host << ":" << bound << std::endl;
  log_line("serving " + std::to_string(seed.pilots.size()) + " pilots and " + std::to_string(seed.events.size()) +
           " events from " + seed_file);

  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    if (signal_number == SIGTERM || signal_number == SIGINT) log_line("stopping");
    http.stop();
  });
  http.run();
  // run() may also end without a signal; wake the waiter so it can finish.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  log_line("stopped");
  return 0;
}

int list_results(const std::string& db_file) {
  race_server::Store store(db_file, true);
  for (const race_server::ResultRow& r : store.results(true)) {
    Json record = Json::parse(r.record, nullptr, false);
    Json line{{"id", r.id},           {"received_at", r.received_at}, {"username", r.username},
              {"event_id", r.event_id}, {"verdict", r.verdict},         {"score", r.score},
              {"text", r.text},       {"submission_id", r.submission_id},
              {"record", record.is_discarded() ? Json(r.record) : record}};
    std::cout << core::to_line(line) << "\n";
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Quorvel race server for development, tests and the demo"};
  app.require_subcommand(1);

  std::string seed_file, db_file, host = "127.0.0.1";
  int port = 0;
  bool quiet = false;
  CLI::App* serve_cmd = app.add_subcommand("serve", "Load the seed and serve the race API");
  serve_cmd->add_option("--seed", seed_file, "Seed file (JSON): pilots and events")->required();
  serve_cmd->add_option("--db", db_file, "SQLite database file (created when missing)")->required();
  serve_cmd->add_option("--host", host, "Address to listen on")->capture_default_str();
  serve_cmd->add_option("--port", port, "Port to listen on; 0 takes any free port")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  serve_cmd->add_flag("--quiet", quiet, "Do not log every request");

  std::string results_db;
  CLI::App* results_cmd = app.add_subcommand("results", "List the accepted results, one JSON line each");
  results_cmd->add_option("--db", results_db, "SQLite database file")->required();

  CLI11_PARSE(app, argc, argv);
  try {
    if (*serve_cmd) return serve(seed_file, db_file, host, port, quiet);
    return list_results(results_db);
  } catch (const race_server::SeedError& e) {
    log_line(std::string("seed: ") + e.what());
    return 2;
  } catch (const std::exception& e) {
    log_line(e.what());
    return 1;
  }
}
