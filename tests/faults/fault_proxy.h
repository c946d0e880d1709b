#pragma once
// A loopback TCP proxy in front of the race server that spoils chosen
// exchanges: it answers 503 with or without a JSON body, answers later than
// the client's time limit, or resets the connection before or after the
// race server saw the request. One request per connection (the API client
// opens a connection for every exchange). Every wait is bounded; the
// destructor stops accepting, ends held answers and joins every thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace faults {

enum class Fault { pass, status_503_json, status_503_text, slow, reset_before, reset_after };
inline constexpr std::array<const char*, 6> FAULT_NAMES = {"pass",        "503_json",     "503_text",
                                                           "slow",        "reset_before", "reset_after"};

class FaultProxy {
 public:
  // `choose` picks the fault for a request to `path` (runs on a connection
  // thread). A slow answer is held `hold` after the race server answered.
  FaultProxy(int upstream_port, std::function<Fault(const std::string& path)> choose, std::chrono::milliseconds hold)
      : upstream_port_(upstream_port), choose_(std::move(choose)), hold_(hold) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0) {
      close(listen_fd_);
      throw std::runtime_error("proxy: cannot listen");
    }
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FaultProxy() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    close(listen_fd_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
  }

  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The race server moved (restarted on another port); 0: it is down.
  void set_upstream(int port) { upstream_port_ = port; }
  int count(Fault f) const { return counts_[static_cast<std::size_t>(f)].load(); }

 private:
  static constexpr int IO_WAIT_MS = 3000;

  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads one HTTP message (head and Content-Length body); empty on failure.
  static std::string read_message(int fd) {
    std::string data;
    std::size_t need = std::string::npos;
    char buffer[8192];
    while (need == std::string::npos || data.size() < need) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, IO_WAIT_MS) <= 0) return {};
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return need == std::string::npos ? std::string() : data;
      data.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head_end = data.find("\r\n\r\n");
      if (need == std::string::npos && head_end != std::string::npos) {
        std::size_t length = 0;
        std::string head = data.substr(0, head_end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = head.find("content-length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
        need = head_end + 4 + length;
      }
    }
    return data;
  }

  static bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  static void reset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
  }

  static std::string answer(int status, const char* type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Service Unavailable\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  // The race server's answer to `request`; empty when it is down.
  std::string forward(const std::string& request) const {
    const int port = upstream_port_.load();
    if (port == 0) return {};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && write_all(fd, request)) {
      reply = read_message(fd);
    }
    close(fd);
    return reply;
  }

  void serve(int fd) {
    const std::string request = read_message(fd);
    if (request.empty()) {
      close(fd);
      return;
    }
    const std::size_t path_start = request.find(' ') + 1;
    const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
    const Fault fault = choose_(path);
    counts_[static_cast<std::size_t>(fault)]++;
    switch (fault) {
      case Fault::status_503_json:
        write_all(fd, answer(503, "application/json", "{\"error\": \"服务器维护中\"}"));
        close(fd);
        return;
      case Fault::status_503_text:
        write_all(fd, answer(503, "text/html", "<html><body>503 Service Unavailable</body></html>"));
        close(fd);
        return;
      case Fault::reset_before:
        reset(fd);
        return;
      default:
        break;
    }
    const std::string reply = forward(request);
    if (reply.empty() || fault == Fault::reset_after) {
      reset(fd);
      return;
    }
    if (fault == Fault::slow) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, hold_, [this] { return stopping_; });
    }
    write_all(fd, reply);
    close(fd);
  }

  std::atomic<int> upstream_port_;
  std::function<Fault(const std::string&)> choose_;
  std::chrono::milliseconds hold_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                 // guarded by mutex_
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::array<std::atomic<int>, 6> counts_{};
};

}  // namespace faults
