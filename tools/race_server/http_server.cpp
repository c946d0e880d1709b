#include "race_server/http_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/json_text.h"

namespace race_server {

namespace {

constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 1000;
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

void answer(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(core::to_line(reply.body), JSON_TYPE);
}

std::string error_text(int status) {
  switch (status) {
    case 400: return "请求格式错误";
    case 404: return "没有这个接口";
    case 405: return "不支持这个请求方法";
    case 413: return "请求体过大，上限 " + std::to_string(MAX_BODY_BYTES) + " 字节";
    case 414: return "请求地址过长";
    case 500: return "服务器内部错误";
    default: return "请求失败";
  }
}

}  // namespace

HttpServer::HttpServer(RaceService& service, LogFn log, bool log_requests)
    : server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  s.set_payload_max_length(MAX_BODY_BYTES);
  s.set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  // Answers go out in more than one write; without this, small answers wait
  // for the peer's delayed acknowledgement (tens of milliseconds each).
  s.set_tcp_nodelay(true);

  // A chunked body is not measured before it is read; refuse it here.
  auto too_large = [](const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() <= MAX_BODY_BYTES) return false;
    answer(res, {413, core::Json{{"error", error_text(413)}}});
    return true;
  };
  s.Post("/api/login", [&service, too_large](const httplib::Request& req, httplib::Response& res) {
    if (too_large(req, res)) return;
    answer(res, service.login(req.body));
  });
  s.Get("/api/me/event", [&service](const httplib::Request& req, httplib::Response& res) {
    const bool has = req.has_header("Authorization");
    const std::string header = req.get_header_value("Authorization");
    answer(res, service.current_event(has ? &header : nullptr));
  });
  s.Post("/api/results", [&service, too_large](const httplib::Request& req, httplib::Response& res) {
    if (too_large(req, res)) return;
    const bool has = req.has_header("Authorization");
    const std::string header = req.get_header_value("Authorization");
    answer(res, service.submit(has ? &header : nullptr, req.body));
  });

  // Every refusal the library makes by itself (unknown path, body too
  // large, unreadable request) gets a JSON body too; answers that the routes
  // wrote keep theirs.
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answer(res, {res.status, core::Json{{"error", error_text(res.status)}}});
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_exception_handler([log](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    if (log) log("fault in " + req.method + " " + req.path + ": " + what);
    answer(res, {500, core::Json{{"error", error_text(500)}}});
  });
  if (log_requests && log) {
    s.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  int bound = -1;
  if (port == 0) {
    bound = server_->bind_to_any_port(host);
  } else if (server_->bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  return bound;
}

void HttpServer::run() {
  run_started_ = true;
  if (!stop_requested_) server_->listen_after_bind();
  run_done_ = true;
}

void HttpServer::stop() {
  stop_requested_ = true;
  // The library's stop only acts on a running server: wait for run() to be
  // listening or to have given up, whichever comes first.
  while (run_started_ && !run_done_) {
    if (server_->is_running()) {
      server_->stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace race_server
