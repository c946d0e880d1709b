// The API client against a scripted HTTP server on loopback: paths, methods,
// headers and body bytes as received, the two error kinds with their
// messages, the answer time limit and two calls at once.

#include "server/api.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/json_text.h"
#include "core/paths.h"
#include "server/scripted_server.h"
#include "server/temp_dir.h"

namespace {

using core::Json;
using server::Api;
using server::ApiLimits;
using server::NetworkError;
using server::Rejection;
using testing_server::Received;
using testing_server::Reply;
using testing_server::ScriptedServer;

// The three ways an API call can end; Network and Rejected match the two exception types the
// client throws.
enum class Outcome { Ok, Network, Rejected };

// Runs `call`, telling which way it ended and with which message.
template <typename Call>
std::pair<Outcome, std::string> outcome_of(Call call) {
  try {
    call();
    return {Outcome::Ok, ""};
  } catch (const Rejection& e) {
    return {Outcome::Rejected, e.what()};
  } catch (const NetworkError& e) {
    return {Outcome::Network, e.what()};
  }
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback requests must not go through a proxy of the test machine.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    // Fixed computer and user names and a fixed machine-id file make the login body predictable:
    // machine_name becomes "DESKTOP7-pilot" and machine_id the 32 digits written below.
    setenv("COMPUTERNAME", "DESKTOP7", 1);
    setenv("USERNAME", "pilot", 1);
    core::set_machine_file(dir.path() / "machine-id.txt");
    testing_files::write_bytes(dir.path() / "machine-id.txt", "0123456789abcdef0123456789abcdef\n");
  }
  // Clears the machine-file override set in SetUp so it does not outlive this fixture's temporary
  // directory.
  void TearDown() override { core::set_machine_file({}); }

  // A client logged in with token "tok-1".
  Api logged_in() {
    // The login request is recorded too, so tests built on this client see it as the first
    // received request.
    server.script("/api/login", {{200, R"({"token": "tok-1"})"}});
    Api api(server.address());
    api.login("pilot", "secret");
    return api;
  }

  testing_files::TempDir dir;
  ScriptedServer server;
};

TEST_F(ApiTest, login_posts_members_in_order_and_keeps_the_token) {
  server.script("/api/login", {{200, R"({"token": "tok-1", "display_name": "飞行员甲"})"}});
  // The second call shows that the token from the login answer is kept and sent as a bearer token.
  server.script("/api/me/event", {{200, R"({"event": null})"}});
  Api api(server.address());

  // The password holds a quote, non-ASCII text and a trailing space; the expected body shows it
  // sent unchanged except for escaping the quote.
  const Json answer = api.login("pilot", "p\"w 密码 ");
  api.event_info();

  // The answer is handed back as received, member order included.
  EXPECT_EQ(core::to_line(answer), R"({"token": "tok-1", "display_name": "飞行员甲"})");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/api/login");
  // The login request carries no Authorization header; only later calls use the stored token.
  EXPECT_FALSE(got[0].has_authorization);
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].body,
            R"({"username": "pilot", "password": "p\"w 密码 ", "machine_id": "0123456789abcdef0123456789abcdef", )"
            R"("machine_name": "DESKTOP7-pilot", "version": "0.5-live-data"})");
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].path, "/api/me/event");
  EXPECT_EQ(got[1].authorization, "Bearer tok-1");
}

struct FailedLoginCase {
  const char* name;
  int status;
  const char* body;
  Outcome outcome;
  const char* message;  // nullptr: any message
};

// Rules these cases pin down: a body that is not JSON is a network failure whatever the status; a
// JSON error status gives a rejection with its "error" text, or the default "登录失败" when that is
// missing or null; a 200 answer without a non-empty string token, arrays included, is a rejection
// with a fixed text.
const FailedLoginCase kFailedLogins[] = {
    {"status_401_with_error_is_rejection_with_that_error", 401, R"({"error": "用户名或密码错误"})", Outcome::Rejected,
     "用户名或密码错误"},
    {"status_401_with_empty_object_is_rejection_with_default_text", 401, "{}", Outcome::Rejected, "登录失败"},
    {"status_401_with_null_error_is_rejection_with_default_text", 401, R"({"error": null})", Outcome::Rejected,
     "登录失败"},
    {"status_500_with_error_is_rejection_with_that_error", 500, R"({"error": "数据库不可用"})", Outcome::Rejected,
     "数据库不可用"},
    {"status_200_not_json_is_network_failure", 200, "<html>welcome</html>", Outcome::Network, nullptr},
    {"status_401_not_json_is_network_failure", 401, "Unauthorized", Outcome::Network, nullptr},
    {"status_200_empty_body_is_network_failure", 200, "", Outcome::Network, nullptr},
    {"status_200_without_token_is_failed_login", 200, R"({"display_name": "甲"})", Outcome::Rejected,
     "服务器的登录应答中没有令牌（token），无法登录"},
    {"status_200_with_empty_token_is_failed_login", 200, R"({"token": ""})", Outcome::Rejected,
     "服务器的登录应答中没有令牌（token），无法登录"},
    {"status_200_with_number_token_is_failed_login", 200, R"({"token": 5})", Outcome::Rejected,
     "服务器的登录应答中没有令牌（token），无法登录"},
    {"status_200_json_array_is_failed_login", 200, "[1, 2]", Outcome::Rejected,
     "服务器的登录应答中没有令牌（token），无法登录"},
};

TEST_F(ApiTest, failed_logins_end_with_the_right_kind_and_message) {
  for (const auto& c : kFailedLogins) {
    SCOPED_TRACE(c.name);
    server.script("/api/login", {{c.status, c.body}});
    Api api(server.address());
    const auto [outcome, message] = outcome_of([&] { api.login("pilot", "secret"); });
    EXPECT_EQ(outcome, c.outcome);
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    }
    // Whatever the case, the message is never empty, never echoes the password, and the client
    // stays logged out.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("secret"), std::string::npos);
    EXPECT_FALSE(api.logged_in());
  }
}

// One or more trailing slashes are dropped, so the path is joined as "/api/login" rather than
// "//api/login".
TEST_F(ApiTest, trailing_slashes_are_removed_from_the_base_address) {
  server.script("/api/login", {{200, R"({"token": "t"})"}});
  Api one(server.address() + "/");
  Api two(server.address() + "//");
  EXPECT_EQ(one.base(), server.address());
  EXPECT_EQ(two.base(), server.address());
  one.login("a", "b");
  two.login("a", "b");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/login");
  EXPECT_EQ(got[1].path, "/api/login");
}

struct EventCase {
  const char* name;
  int status;
  const char* body;
  Outcome outcome;
  const char* expected;  // the result as one line, or the failure message; nullptr: any message
};

// Event rules: the "event" member is passed on unchanged with its member order; an absent or null
// member or an array answer gives null; a JSON error status gives a rejection with its "error"
// text or "获取赛事失败"; a body that is not JSON is a network failure.
const EventCase kEvents[] = {
    {"event_null_gives_null", 200, R"({"event": null})", Outcome::Ok, "null"},
    {"event_absent_gives_null", 200, "{}", Outcome::Ok, "null"},
    {"event_empty_object_is_passed_on_unchanged", 200, R"({"event": {}})", Outcome::Ok, "{}"},
    {"event_descriptor_keeps_member_order", 200,
     R"({"other": 1, "event": {"name": "春季赛", "id": 7, "mode_label": "着陆赛", "laps": 2.0}})", Outcome::Ok,
     R"({"name": "春季赛", "id": 7, "mode_label": "着陆赛", "laps": 2.0})"},
    {"answer_json_array_gives_null", 200, "[1]", Outcome::Ok, "null"},
    {"status_401_with_error_is_rejection_with_that_error", 401, R"({"error": "令牌无效"})", Outcome::Rejected,
     "令牌无效"},
    {"status_404_with_empty_object_is_rejection_with_default_text", 404, "{}", Outcome::Rejected, "获取赛事失败"},
    {"status_503_with_error_is_rejection", 503, R"({"error": "维护中"})", Outcome::Rejected, "维护中"},
    {"status_200_not_json_is_network_failure", 200, "not json", Outcome::Network, nullptr},
    {"status_500_not_json_is_network_failure", 500, "Internal Server Error", Outcome::Network, nullptr},
};

TEST_F(ApiTest, event_answers_give_the_descriptor_null_or_the_right_failure) {
  // One logged-in client serves all cases; each case scripts /api/me/event again before calling.
  Api api = logged_in();
  for (const auto& c : kEvents) {
    SCOPED_TRACE(c.name);
    server.script("/api/me/event", {{c.status, c.body}});
    Json result;
    const auto [outcome, message] = outcome_of([&] { result = api.event_info(); });
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == Outcome::Ok) {
      EXPECT_EQ(core::to_line(result), c.expected);
    } else if (c.expected != nullptr) {
      EXPECT_EQ(message, c.expected);
    }
    // For a failure the message must never be empty, even where any text is accepted.
    EXPECT_FALSE(c.outcome != Outcome::Ok && message.empty());
  }
}

struct SubmitCase {
  const char* name;
  int status;
  const char* body;
  const char* content_type;
  Outcome outcome;
  const char* expected;  // the answer as one line, or the failure message; nullptr: any message
};

// Unlike events, a 5xx submit answer is a network failure even when it is JSON, keeping its
// "error" text when given, while a 4xx JSON answer is a rejection with its text or "上传失败"; a body
// that is not JSON, or JSON text with invalid UTF-8, is a network failure.
const SubmitCase kSubmits[] = {
    {"status_200_returns_the_answer", 200, R"({"text": "着陆评分 95", "score": 95})", "application/json",
     Outcome::Ok, R"({"text": "着陆评分 95", "score": 95})"},
    {"status_503_with_error_is_network_failure_with_that_error", 503, R"({"error": "服务器维护中"})",
     "application/json", Outcome::Network, "服务器维护中"},
    {"status_503_not_json_is_network_failure", 503, "<h1>Service Unavailable</h1>", "text/html", Outcome::Network,
     nullptr},
    {"status_500_empty_object_is_network_failure", 500, "{}", "application/json", Outcome::Network, nullptr},
    {"status_422_empty_object_is_rejection_with_default_text", 422, "{}", "application/json", Outcome::Rejected,
     "上传失败"},
    {"status_409_with_error_is_rejection_with_that_error", 409, R"({"error": "已超过最大次数"})",
     "application/json", Outcome::Rejected, "已超过最大次数"},
    {"status_400_not_json_is_network_failure", 400, "Bad Request", "text/plain", Outcome::Network, nullptr},
    {"status_200_not_json_is_network_failure", 200, "OK", "text/plain", Outcome::Network, nullptr},
    {"status_200_invalid_utf8_is_network_failure", 200, "{\"text\": \"\xff\"}", "application/json",
     Outcome::Network, nullptr},
};

TEST_F(ApiTest, submit_answers_give_the_answer_or_the_right_failure) {
  Api api = logged_in();
  for (const auto& c : kSubmits) {
    SCOPED_TRACE(c.name);
    // The third reply field sets the answer's Content-Type, so text/html and text/plain bodies are
    // covered too.
    server.script("/api/results", {{c.status, c.body, c.content_type}});
    Json result;
    const auto [outcome, message] = outcome_of([&] { result = api.submit(Json::object({{"a", 1}})); });
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == Outcome::Ok) {
      EXPECT_EQ(core::to_line(result), c.expected);
    } else if (c.expected != nullptr) {
      EXPECT_EQ(message, c.expected);
    }
    EXPECT_FALSE(c.outcome != Outcome::Ok && message.empty());
  }
}

TEST_F(ApiTest, submit_sends_the_record_bytes_with_bearer_token) {
  Api api = logged_in();
  server.script("/api/results", {{200, R"({"text": "ok"})"}});
  Json record = Json::object();
  record["touchdown_fpm"] = -152.4;
  record["touchdown_g"] = 1.234;
  record["flight_seconds"] = 61.0;
  record["aircraft"] = "空客 A320 \"Neo\"";
  record["lat"] = 31.19;
  record["lon"] = 121.33;
  record["submission_id"] = "0f0e0d0c0b0a09080706050403020100";
  record["event_id"] = 7;

  api.submit(record);

  const auto got = server.received();
  // Two requests: the login made by logged_in, then the submission.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].path, "/api/results");
  EXPECT_EQ(got[1].authorization, "Bearer tok-1");
  EXPECT_EQ(got[1].content_type, "application/json");
  // The body must hold the members in insertion order, keep 61.0 as a floating number, and carry
  // the non-ASCII aircraft name with only its quotes escaped.
  EXPECT_EQ(got[1].body,
            R"({"touchdown_fpm": -152.4, "touchdown_g": 1.234, "flight_seconds": 61.0, "aircraft": "空客 A320 \"Neo\"", )"
            R"("lat": 31.19, "lon": 121.33, "submission_id": "0f0e0d0c0b0a09080706050403020100", "event_id": 7})");
}

TEST_F(ApiTest, answer_slower_than_the_limit_is_network_failure) {
  server.script("/api/login", {{200, R"({"token": "t"})"}});
  // The fourth reply field holds the answer back for 60 seconds, far past the one-second limit
  // given to this client, so the call must give up with a "timed out" message instead of waiting.
  server.script("/api/results", {{200, R"({"text": "late"})", "application/json", std::chrono::seconds(60)}});
  Api api(server.address(), ApiLimits{std::chrono::seconds(10), std::chrono::seconds(1)});
  api.login("a", "b");
  const auto [outcome, message] = outcome_of([&] { api.submit(Json::object()); });
  EXPECT_EQ(outcome, Outcome::Network);
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
}

TEST_F(ApiTest, unreachable_server_is_network_failure) {
  std::string address;
  {
    // The server shuts down at the end of this block, leaving an address where nothing is expected
    // to answer.
    ScriptedServer gone;
    address = gone.address();
  }
  Api api(address);
  const auto [outcome, message] = outcome_of([&] { api.login("a", "b"); });
  EXPECT_EQ(outcome, Outcome::Network);
  EXPECT_FALSE(message.empty());
}

TEST_F(ApiTest, address_that_is_no_http_address_is_network_failure) {
  // An empty text, non-HTTP schemes and plain words must each end as a network failure with a
  // message rather than any other exception.
  for (const char* address : {"", "ftp://127.0.0.1/", "file:///etc", "not an address"}) {
    SCOPED_TRACE(address);
    Api api(address);
    const auto [outcome, message] = outcome_of([&] { api.login("a", "b"); });
    EXPECT_EQ(outcome, Outcome::Network);
    EXPECT_FALSE(message.empty());
  }
}

TEST_F(ApiTest, event_info_and_submit_run_at_the_same_time) {
  Api api = logged_in();
  // Each handler waits (bounded) until the other request has arrived: both
  // answers come back only if the two calls were in flight together.
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  bool overlapped = false;
  // Each handler counts its arrival, wakes the other and waits up to five seconds for the count to
  // reach two; the bound keeps a serialising client from hanging the test.
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++count;
    arrived.notify_all();
    if (arrived.wait_for(lock, std::chrono::seconds(5), [&] { return count >= 2; })) overlapped = true;
  };
  server.on("/api/me/event", [&](const Received&) {
    meet();
    return Reply{200, R"({"event": {"id": 1}})"};
  });
  server.on("/api/results", [&](const Received&) {
    meet();
    return Reply{200, R"({"duplicate": true})"};
  });

  // std::launch::async puts each call on its own thread, both using the same client object.
  auto event = std::async(std::launch::async, [&] { return api.event_info(); });
  auto answer = std::async(std::launch::async, [&] { return api.submit(Json::object({{"a", 1}})); });

  EXPECT_EQ(core::to_line(event.get()), R"({"id": 1})");
  EXPECT_EQ(core::to_line(answer.get()), R"({"duplicate": true})");
  // The flag is written under the mutex by handler threads, so it is read under it too.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(overlapped);
}

}  // namespace
