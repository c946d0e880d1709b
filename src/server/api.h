#pragma once
// The client's side of the race server's HTTP interface: login, the current
// event and the result submission, all with JSON bodies.
//
// Threads: construction and `login` on one thread (the UI thread); after a
// successful login `event_info` and `submit` may run at the same time on two
// threads, since they only read the base address and the token. Every call
// uses its own HTTP handle.
//
// Every operation returns its result or throws NetworkError (no usable
// answer: unreachable server, broken connection, time limit passed, unusable
// address, an answer body that is not JSON, or a submission answered with a
// status of 500 or above) or Rejection (a JSON answer with a status that is
// not ok). Neither message ever holds the password or the token.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json.h"

namespace server {

using core::Json;

// The exchange produced no usable answer; the caller may try again later.
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with JSON and refused; the message is the server's
// `error` member or the operation's default text.
class Rejection : public std::runtime_error {
 public:
  explicit Rejection(const std::string& message, long status = 0) : std::runtime_error(message), status_(status) {}
  // The HTTP status of the refusal; 0 when the refusal came without one.
  long status() const { return status_; }

 private:
  long status_;
};

inline constexpr const char* LOGIN_FAILED_TEXT = "登录失败";
inline constexpr const char* EVENT_FAILED_TEXT = "获取赛事失败";
inline constexpr const char* SUBMIT_FAILED_TEXT = "上传失败";

// Time limits of one exchange. `connect` bounds name resolution, the TCP
// connection and the TLS handshake; `answer` bounds every wait once
// connected: the call fails when no byte moves in either direction for that
// long. The defaults are the client's; tests shorten them.
struct ApiLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds answer{10'000};
};

// What the client makes of an answer once the exchange is over, apart from
// HTTP: the steps of `login`, `event_info` and `submit` after the answer
// arrived (status and body as received). Pure; any thread. They throw
// NetworkError or Rejection exactly as those calls do.
Json read_login_answer(long status, const std::string& body);   // the answer; it holds a non-empty `token` text
Json read_event_answer(long status, const std::string& body);   // the `event` member, or null
Json read_submit_answer(long status, const std::string& body);  // the submit answer

class Api {
 public:
  // `server_address` loses every trailing "/"; nothing else is changed.
  // The client starts without a token.
  explicit Api(std::string server_address);
  Api(std::string server_address, ApiLimits limits);

  // POST {base}/api/login with username, password, machine_id, machine_name
  // and version, in that order. Returns the whole login answer and keeps its
  // `token` (a non-empty text) for the other two calls. An ok answer without
  // a token fails with a Rejection.
  Json login(const std::string& username, const std::string& password);

  // GET {base}/api/me/event. The answer's `event` member unchanged, or null
  // when the member is absent or the answer is no object.
  Json event_info();

  // POST {base}/api/results with the record, members in their order, as the
  // body. Returns the submit answer (any JSON value; usually an object).
  Json submit(const Json& record);

  const std::string& base() const { return base_; }

  // Has a login succeeded (is a token held)?
  bool logged_in() const { return token_.has_value(); }

 private:
  struct Answer {
    long status = 0;
    std::string body;
  };
  Answer exchange(const char* path, const std::string* body, bool authorized) const;

  std::string base_;
  ApiLimits limits_;
  std::optional<std::string> token_;  // set once by login, before other threads use the client
};

}  // namespace server
