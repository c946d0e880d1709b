#pragma once
// A small HTTP server on 127.0.0.1 for the API client's tests: it answers
// each path from a script of replies and records every request as received.
// The port is chosen by the system. The destructor releases any reply still
// held back, stops the server and joins its thread.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_server {

struct Received {
  std::string method;
  std::string path;
  std::string authorization;  // empty when the header is absent
  bool has_authorization = false;
  std::string content_type;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Held back this long before answering (ended early by the destructor).
  std::chrono::milliseconds hold{0};
};

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  ScriptedServer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already running: wait for that
    // (bounded) so that the destructor can always end it.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Answers requests to `path` with `replies` in order; the last one repeats.
  void script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(replies);
  }

  // Answers requests to `path` with `handler` (runs on a server thread).
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Received got;
    got.method = req.method;
    got.path = req.path;
    got.has_authorization = req.has_header("Authorization");
    got.authorization = req.get_header_value("Authorization");
    got.content_type = req.get_header_value("Content-Type");
    got.body = req.body;
    Reply reply{404, "{\"error\": \"no script\"}"};
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(got);
      if (auto h = handlers_.find(req.path); h != handlers_.end()) {
        handler = h->second;
      } else if (auto s = scripts_.find(req.path); s != scripts_.end() && !s->second.empty()) {
        std::size_t& next = next_[req.path];
        reply = s->second[std::min(next, s->second.size() - 1)];
        ++next;
      }
    }
    if (handler) reply = handler(got);
    if (reply.hold.count() > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, reply.hold, [this] { return released_; });
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;                               // guarded by mutex_
  std::map<std::string, std::vector<Reply>> scripts_;   // guarded by mutex_
  std::map<std::string, std::size_t> next_;             // guarded by mutex_
  std::map<std::string, Handler> handlers_;             // guarded by mutex_
  std::vector<Received> received_;                      // guarded by mutex_
};

}  // namespace testing_server
