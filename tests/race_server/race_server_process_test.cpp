// The real quorvel-race-server process on loopback, spoken to over HTTP.

#include <httplib.h>

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "core/number_text.h"
#include "race_server/course_flight.h"
#include "race_server/server_process.h"
#include "server/api.h"
#include "server/temp_dir.h"

namespace race_server_test {
namespace {

// Passwords handed to the server process: three through environment variables in start(), and
// lander's through a file beside the seed. The racer password contains spaces to show they pass
// through unchanged.
const char* const ACE_PASSWORD = "ace-Pa55word";
const char* const RACER_PASSWORD = "racer pw with spaces";
const char* const IDLE_PASSWORD = "idle-pw";
const char* const LANDER_PASSWORD = "lander-pw";

// Three events: a landing event with 2 attempts, a one-lap time race, and course event 30. Four
// pilots: ace, racer and idle get passwords from the environment, lander from a file, and idle has
// no current event. Event ids mix numbers and text.
Json test_seed() {
  Json landing = {{"id", 10}, {"name", "着陆测试"}, {"mode_label", "着陆评分"}, {"mode", "landing"}, {"max_attempts", 2}};
  Json time_race = {{"id", "tr-20"}, {"name", "计时赛测试"}, {"mode_label", "计时赛"}, {"mode", "time"}, {"laps", 1},
                    {"start_gate", {31.185, 121.30, 31.195, 121.30}}, {"finish_gate", {31.185, 121.31, 31.195, 121.31}}};
  return {{"pilots",
           Json::array({{{"username", "ace"}, {"display_name", "王牌飞行员"}, {"password_env", "QRS_ACE_PASSWORD"},
                         {"current_event", 30}},
                        {{"username", "lander"}, {"password_file", "lander.pw"}, {"current_event", 10}},
                        {{"username", "racer"}, {"password_env", "QRS_RACER_PASSWORD"}, {"current_event", "tr-20"}},
                        {{"username", "idle"}, {"password_env", "QRS_IDLE_PASSWORD"}}})},
          {"events", Json::array({landing, time_race, course_event(30)})}};
}

// Equal submission_id and event_id give byte-equal bodies, which the duplicate tests rely on.
Json landing(const std::string& submission_id, Json event_id) {
  return {{"touchdown_fpm", -152.4}, {"touchdown_g", 1.234}, {"flight_seconds", 61.0}, {"aircraft", "Cessna 172"},
          {"lat", 31.19},           {"lon", 121.33},        {"submission_id", submission_id}, {"event_id", event_id}};
}

// Builds a 32-digit lowercase hexadecimal id, zero padded: 1 becomes 31 zeros followed by 1. The
// buffer holds the 32 digits plus the terminator. Ids in upper case are refused by the server.
std::string sid(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

// A status of 0 with a null body means no HTTP answer arrived at all.
struct Answer {
  int status = 0;
  Json body;
};

class RaceServerTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory, so the seed, database and log start fresh. The
  // password file ends with a newline, which the server must not take as part of the password.
  void SetUp() override {
    seed_ = dir_.path() / "seed.json";
    db_ = dir_.path() / "race.sqlite";
    testing_files::write_bytes(seed_, core::to_line(test_seed()));
    testing_files::write_bytes(dir_.path() / "lander.pw", std::string(LANDER_PASSWORD) + "\n");
    start();
  }

  // Also called after stop() to restart on the same seed and database. Port 0 lets the new process
  // pick another port, so the client is created again.
  void start() {
    server_ = std::make_unique<ServerProcess>(
        seed_, db_,
        std::map<std::string, std::string>{{"QRS_ACE_PASSWORD", ACE_PASSWORD},
                                           {"QRS_RACER_PASSWORD", RACER_PASSWORD},
                                           {"QRS_IDLE_PASSWORD", IDLE_PASSWORD}},
        log_file());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Five-second connect and read limits keep a hung server from stalling the test.
    client_->set_connection_timeout(5);
    client_->set_read_timeout(5);
  }

  std::filesystem::path log_file() const { return dir_.path() / "server.log"; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // Every answer, errors included, must be JSON sent with a JSON content type. Parsing with
  // exceptions off turns text that is not JSON into a discarded value, which is reported instead
  // of thrown.
  static Answer answer_of(const httplib::Result& r) {
    if (!r) return {0, nullptr};
    Json body = Json::parse(r->body, nullptr, false);
    EXPECT_FALSE(body.is_discarded()) << "answer is not JSON: " << r->body;
    EXPECT_NE(r->get_header_value("Content-Type").find("application/json"), std::string::npos);
    return {r->status, body};
  }

  // An empty token sends no Authorization header, which is how the unauthenticated cases are
  // produced.
  Answer post(const std::string& path, const std::string& body, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return answer_of(client_->Post(path.c_str(), headers, body, "application/json"));
  }

  Answer get(const std::string& path, const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return answer_of(client_->Get(path.c_str(), headers));
  }

  Json login_request(const std::string& user, const std::string& password) {
    return {{"username", user}, {"password", password}, {"machine_id", "0123abcd"}, {"machine_name", "TEST-PC"},
            {"version", "0.5-live-data"}};
  }

  // On failure the status mismatch is recorded and an empty token is returned, so later requests
  // fail as unauthorised instead of crashing the test.
  std::string login(const std::string& user, const std::string& password) {
    Answer a = post("/api/login", core::to_line(login_request(user, password)));
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body.value("token", "");
  }

  Answer submit(const Json& record, const std::string& token) {
    return post("/api/results", core::to_line(record), token);
  }

  // Declared first, so it is destroyed last, after the client and the server process (whose
  // destructor stops it) are gone.
  testing_files::TempDir dir_;
  std::filesystem::path seed_, db_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(RaceServerTest, login_with_the_right_password_gives_a_token_and_the_display_name) {
  Answer a = post("/api/login", core::to_line(login_request("ace", ACE_PASSWORD)));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["display_name"], "王牌飞行员");
  ASSERT_TRUE(a.body["token"].is_string());
  // Only the length of the token is checked: 64 characters.
  EXPECT_EQ(a.body["token"].get<std::string>().size(), 64u);
  EXPECT_EQ(post("/api/login", core::to_line(login_request("lander", LANDER_PASSWORD))).status, 200)
      << "password file without its line end";
  EXPECT_EQ(post("/api/login", core::to_line(login_request("racer", RACER_PASSWORD))).body["display_name"], "racer")
      << "display name defaults to the user name";
}

TEST_F(RaceServerTest, wrong_password_and_unknown_user_get_the_same_401) {
  // A wrong password, an unknown user and an empty password must be indistinguishable: same status
  // and an identical error body.
  for (auto [user, pw] : {std::pair{"ace", "wrong"}, std::pair{"nobody", ACE_PASSWORD}, std::pair{"ace", ""}}) {
    Answer a = post("/api/login", core::to_line(login_request(user, pw)));
    EXPECT_EQ(a.status, 401) << user;
    EXPECT_EQ(a.body, Json({{"error", "用户名或密码错误"}})) << user;
  }
}

TEST_F(RaceServerTest, log_never_holds_a_password_or_a_token) {
  const std::string token = login("ace", ACE_PASSWORD);
  // The wrong password contains the real one, so the absence check below also catches a failed
  // attempt being logged verbatim.
  post("/api/login", core::to_line(login_request("ace", "typo-" + std::string(ACE_PASSWORD))));
  get("/api/me/event", token);
  // stop() waits for the process to end, so the log is complete before it is read.
  server_->stop();
  const std::string log = testing_files::read_bytes(log_file());
  // The login line must be present, so the absence checks below cannot pass merely because the log
  // is empty.
  EXPECT_NE(log.find("login: \"ace\""), std::string::npos) << log;
  EXPECT_EQ(log.find(ACE_PASSWORD), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
}

TEST_F(RaceServerTest, event_of_the_pilot_carries_its_course_and_the_used_count) {
  const std::string token = login("ace", ACE_PASSWORD);
  Answer a = get("/api/me/event", token);
  ASSERT_EQ(a.status, 200);
  Json expected = course_event(30);
  expected.erase("course");
  expected["used"] = 0;
  expected["course"] = test_course();
  // Compared as serialized text, so member order matters. That is why course is erased and added
  // again after used.
  EXPECT_EQ(core::to_line(a.body["event"]), core::to_line(expected)) << "members in order, used after max_attempts";
}

TEST_F(RaceServerTest, pilot_without_event_gets_null) {
  Answer a = get("/api/me/event", login("idle", IDLE_PASSWORD));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, Json({{"event", nullptr}}));
}

TEST_F(RaceServerTest, accepted_landing_answers_text_and_score_and_counts_as_used) {
  const std::string token = login("lander", LANDER_PASSWORD);
  Answer a = submit(landing(sid(1), 10), token);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["text"], "接地 -152.4 fpm，G 1.234，得分 89.1");
  EXPECT_EQ(a.body["score"], 89.1);
  EXPECT_FALSE(core::member_set(a.body, "duplicate"));
  EXPECT_FALSE(core::member_set(a.body, "ignored"));
  // One accepted result uses one of the event's two attempts.
  EXPECT_EQ(get("/api/me/event", token).body["event"]["used"], 1);
}

TEST_F(RaceServerTest, repeated_submission_answers_duplicate_and_uses_no_attempt) {
  const std::string token = login("lander", LANDER_PASSWORD);
  ASSERT_EQ(submit(landing(sid(1), 10), token).status, 200);
  Answer again = submit(landing(sid(1), 10), token);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["duplicate"], true);
  EXPECT_EQ(get("/api/me/event", token).body["event"]["used"], 1);
}

TEST_F(RaceServerTest, submission_id_of_another_pilot_is_refused) {
  ASSERT_EQ(submit(landing(sid(1), 10), login("lander", LANDER_PASSWORD)).status, 200);
  // A submission id already used by one pilot conflicts for another pilot, even under a different
  // event.
  Answer a = submit(landing(sid(1), "tr-20"), login("racer", RACER_PASSWORD));
  EXPECT_EQ(a.status, 409);
  EXPECT_TRUE(a.body["error"].is_string());
}

TEST_F(RaceServerTest, landing_in_a_time_race_is_ignored_with_mode_time) {
  const std::string token = login("racer", RACER_PASSWORD);
  Answer a = submit(landing(sid(2), "tr-20"), token);
  EXPECT_EQ(a.status, 200);
  // A landing in a time race is acknowledged as ignored and not scored. Its id is still
  // remembered, as the repeat answering duplicate shows.
  EXPECT_EQ(a.body, Json({{"ignored", true}, {"mode", "time"}}));
  EXPECT_EQ(submit(landing(sid(2), "tr-20"), token).body["duplicate"], true);
}

TEST_F(RaceServerTest, gate_finish_in_a_time_race_is_accepted_with_its_time) {
  Json finish = {{"status", "finished"}, {"time_seconds", 83.1}, {"aircraft", "Extra 300"}, {"lat", 31.19},
                 {"lon", 121.31},        {"submission_id", sid(3)}, {"event_id", "tr-20"}};
  Answer a = submit(finish, login("racer", RACER_PASSWORD));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["text"], "计时赛完成，用时 83.10 秒");
  EXPECT_EQ(a.body["score"], 83.1);
}

TEST_F(RaceServerTest, result_for_another_event_is_refused_with_409) {
  Answer a = submit(landing(sid(4), 30), login("lander", LANDER_PASSWORD));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["error"], "这条成绩属于赛事 30，不是当前赛事 10");
  // idle has no current event, so a result for any event conflicts.
  EXPECT_EQ(submit(landing(sid(5), 1), login("idle", IDLE_PASSWORD)).status, 409) << "no current event";
}

// Event 10 allows 2 attempts. The landing and the crash use both, so a third new id gets 403. A
// repeated id still answers duplicate, and the count stays at 2.
TEST_F(RaceServerTest, attempts_past_max_attempts_are_refused_with_403) {
  const std::string token = login("lander", LANDER_PASSWORD);
  ASSERT_EQ(submit(landing(sid(11), 10), token).status, 200);
  Json crash = {{"status", "crashed"}, {"flight_seconds", 12.0}, {"aircraft", ""}, {"submission_id", sid(12)},
                {"event_id", 10}};
  Answer second = submit(crash, token);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["text"], "坠机，本次成绩 0 分");
  Answer third = submit(landing(sid(13), 10), token);
  EXPECT_EQ(third.status, 403);
  EXPECT_EQ(third.body["error"], "本赛事的 2 次机会已经用完");
  EXPECT_EQ(submit(landing(sid(11), 10), token).body["duplicate"], true) << "a repeat still answers duplicate";
  EXPECT_EQ(get("/api/me/event", token).body["event"]["used"], 2);
}

struct BadRequestCase {
  const char* name;
  std::string body;
  int status;
};

TEST_F(RaceServerTest, malformed_submissions_get_4xx_with_an_error) {
  const std::string token = login("lander", LANDER_PASSWORD);
  Json no_id = landing(sid(20), 10);
  no_id.erase("submission_id");
  Json upper_id = landing("0123456789ABCDEF0123456789ABCDEF", 10);
  Json text_rate = landing(sid(21), 10);
  text_rate["touchdown_fpm"] = "-152.4";
  Json no_event = landing(sid(22), 10);
  no_event.erase("event_id");
  Json odd_status = landing(sid(23), 10);
  odd_status["status"] = "landed";
  Json no_aircraft = landing(sid(24), 10);
  no_aircraft.erase("aircraft");
  // Every row must get an error object. The 2 MiB body of spaces must be refused as too large
  // (413) rather than as bad JSON.
  const BadRequestCase cases[] = {
      {"not_json", "{\"touchdown_fpm\": ", 400},
      {"empty_body", "", 400},
      {"array", "[1, 2]", 400},
      {"missing_submission_id", core::to_line(no_id), 400},
      {"upper_case_submission_id", core::to_line(upper_id), 400},
      {"rate_as_text", core::to_line(text_rate), 400},
      {"missing_event_id", core::to_line(no_event), 400},
      {"unknown_status", core::to_line(odd_status), 400},
      {"missing_aircraft", core::to_line(no_aircraft), 400},
      {"oversized", std::string(2 * 1024 * 1024, ' '), 413},
  };
  for (const BadRequestCase& c : cases) {
    Answer a = post("/api/results", c.body, token);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_TRUE(a.body.is_object() && a.body["error"].is_string()) << c.name << ": " << a.body;
  }
  // None of the refused bodies counted as an attempt.
  EXPECT_EQ(get("/api/me/event", token).body["event"]["used"], 0);
  EXPECT_EQ(post("/api/login", "{\"username\": \"ace\"}").status, 400);
  EXPECT_EQ(post("/api/login", "{\"username\": 1, \"password\": 2, \"machine_id\": \"\", \"machine_name\": \"\", "
                               "\"version\": \"\"}").status, 400);
  EXPECT_EQ(post("/api/login", "not json").status, 400);
  EXPECT_EQ(get("/api/nothing", token).status, 404);
}

TEST_F(RaceServerTest, missing_or_bad_tokens_get_401) {
  const std::string token = login("lander", LANDER_PASSWORD);
  const std::string record = core::to_line(landing(sid(30), 10));
  EXPECT_EQ(get("/api/me/event", "").status, 401);
  EXPECT_EQ(post("/api/results", record).status, 401);
  std::string forged = token;
  // Replaces the first character with a different one whichever it was, so the forged token always
  // differs from the real one.
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(get("/api/me/event", forged).status, 401);
  EXPECT_EQ(post("/api/results", record, forged).status, 401);
  EXPECT_EQ(get("/api/me/event", "short").status, 401);
  // The right token under a scheme other than Bearer is refused too.
  httplib::Headers basic{{"Authorization", "Basic " + token}};
  EXPECT_EQ(answer_of(client_->Get("/api/me/event", basic)).status, 401);
  EXPECT_EQ(post("/api/results", record, token).status, 200) << "the real token still works";
}

TEST_F(RaceServerTest, genuine_course_finish_is_accepted_after_verification) {
  const std::string token = login("ace", ACE_PASSWORD);
  Json record = genuine_course_finish(course_event(30));
  Answer a = submit(record, token);
  ASSERT_EQ(a.status, 200) << a.body;
  // The text shows the record's own time_seconds with two decimals, and the score equals that
  // time.
  EXPECT_EQ(a.body["text"], "官方赛道复核通过：2 圈，用时 " + core::fixed_text(record["time_seconds"].get<double>(), 2) + " 秒");
  EXPECT_EQ(a.body["score"], record["time_seconds"]);
}

TEST_F(RaceServerTest, tampered_course_finishes_get_422_naming_the_entry) {
  const std::string token = login("ace", ACE_PASSWORD);
  Json moved = genuine_course_finish(course_event(30));
  // Entry 4 is the second gate in lap 1. Copying prev's longitude into sample leaves a pair that
  // does not cross the gate.
  moved["checkpoint_proof"][4]["sample"]["lon"] = moved["checkpoint_proof"][4]["prev"]["lon"];
  Answer a = submit(moved, token);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["error"],
            "官方赛道复核失败：证明第 5 条（checkpoint_proof[4]，检查点 终点门，第 1 圈）：这对样本没有通过该检查点");

  Json swapped = genuine_course_finish(course_event(30));
  std::swap(swapped["checkpoint_proof"][0], swapped["checkpoint_proof"][1]);
  EXPECT_EQ(submit(swapped, token).status, 422);

  Json slow = genuine_course_finish(course_event(30));
  slow["time_seconds"] = slow["time_seconds"].get<double>() + 1.0;
  Answer late = submit(slow, token);
  EXPECT_EQ(late.status, 422);
  EXPECT_NE(late.body["error"].get<std::string>().find("time_seconds"), std::string::npos);

  Json stripped = genuine_course_finish(course_event(30));
  stripped.erase("checkpoint_proof");
  EXPECT_EQ(submit(stripped, token).status, 422) << "a finish without proof is no gate finish in a course event";
  // None of the rejected course finishes used an attempt.
  EXPECT_EQ(get("/api/me/event", token).body["event"]["used"], 0);
}

// Only accepted results are listed. The ignored time-race landing is absent, which leaves two
// lines in submission order.
TEST_F(RaceServerTest, results_command_lists_accepted_results_as_json_lines) {
  const std::string lander = login("lander", LANDER_PASSWORD);
  ASSERT_EQ(submit(landing(sid(40), 10), lander).status, 200);
  ASSERT_EQ(submit(landing(sid(41), "tr-20"), login("racer", RACER_PASSWORD)).body["ignored"], true);
  ASSERT_EQ(submit(genuine_course_finish(course_event(30)), login("ace", ACE_PASSWORD)).status, 200);
  // The server is stopped first, with a clean exit, so the command reads the database the server
  // wrote.
  EXPECT_EQ(server_->stop(), 0);

  CommandResult listed = run_command({QUORVEL_RACE_SERVER_EXE, "results", "--db", db_.string()}, log_file());
  ASSERT_EQ(listed.exit_code, 0);
  std::vector<Json> lines;
  std::size_t start = 0;
  // Splits stdout at newlines. A last piece without a newline would be dropped, so the count of
  // two also requires every line to end with one.
  for (std::size_t end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Json::parse(listed.out.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 2u) << listed.out;
  EXPECT_EQ(lines[0]["username"], "lander");
  EXPECT_EQ(lines[0]["event_id"], 10);
  EXPECT_EQ(lines[0]["verdict"], "accepted");
  EXPECT_EQ(lines[0]["record"], landing(sid(40), 10));
  EXPECT_EQ(lines[1]["username"], "ace");
  EXPECT_EQ(lines[1]["record"]["checkpoint_proof"].size(), 10u);
}

TEST_F(RaceServerTest, restart_keeps_results_tokens_and_duplicates) {
  const std::string token = login("lander", LANDER_PASSWORD);
  ASSERT_EQ(submit(landing(sid(50), 10), token).status, 200);
  // The restarted server must still accept the old token and recognise the earlier submission id.
  EXPECT_EQ(server_->stop(), 0) << "SIGTERM ends the server cleanly";
  start();
  EXPECT_EQ(submit(landing(sid(50), 10), token).body["duplicate"], true);
  EXPECT_EQ(get("/api/me/event", token).body["event"]["used"], 1);
}

// Drives the client's own Api class, once with a trailing slash on the base address and once
// without. Server refusals must surface as Rejection exceptions that carry the server's error
// text.
TEST_F(RaceServerTest, client_api_talks_to_the_race_server) {
  server::Api api(base() + "/");
  Json answer = api.login("lander", LANDER_PASSWORD);
  EXPECT_EQ(answer["display_name"], "lander");
  Json event = api.event_info();
  EXPECT_EQ(event["id"], 10);
  EXPECT_EQ(event["used"], 0);
  EXPECT_EQ(api.submit(landing(sid(60), 10))["text"], "接地 -152.4 fpm，G 1.234，得分 89.1");
  EXPECT_EQ(api.submit(landing(sid(60), 10))["duplicate"], true);
  try {
    api.submit(landing(sid(61), 30));
    FAIL() << "accepted a result for another event";
  } catch (const server::Rejection& e) {
    EXPECT_STREQ(e.what(), "这条成绩属于赛事 30，不是当前赛事 10");
  }
  server::Api wrong(base());
  EXPECT_THROW(wrong.login("lander", "nope"), server::Rejection);
}

}  // namespace
}  // namespace race_server_test
