#pragma once
// The race server's HTTP side: the three routes on a cpp-httplib server,
// JSON answers for every error (unknown path, oversized body, a fault in a
// handler), a body limit, and a stop that any thread may call.
//
// Plain HTTP, meant for loopback: the server for development and tests.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "race_server/race_service.h"

namespace httplib {
class Server;
}

namespace race_server {

// Largest request body the server reads; a larger one is answered 413.
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

class HttpServer {
 public:
  // `log` receives one line per request (method, path, status) when
  // `log_requests` is set, and every fault in a handler.
  HttpServer(RaceService& service, LogFn log, bool log_requests = true);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to host and port (0: any free port) and returns the bound port.
  // Throws std::runtime_error when the address cannot be bound.
  int bind(const std::string& host, int port);

  // Serves until stop(). Call once, after bind.
  void run();

  // Ends run(): any thread, at any time, also before run() has begun or
  // after it ended; run() returns once the requests in progress are answered.
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> run_started_{false};
  std::atomic<bool> run_done_{false};
};

}  // namespace race_server
