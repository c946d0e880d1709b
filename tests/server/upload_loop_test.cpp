// The 'result' handler's log line, the verdict texts, and the upload loop
// against a scripted server with injected waits.

#include "server/upload_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/json_text.h"
#include "server/records.h"
#include "server/scripted_server.h"
#include "server/temp_dir.h"

namespace {

using core::Json;
using server::Api;
using server::PendingQueue;
using testing_server::Received;
using testing_server::Reply;
using testing_server::ScriptedServer;

// The line shows the numbers exactly as they were passed to landing_record (-152.4, 1.234 and
// 61.0), with the trailing zero of 61.0 kept.
TEST(LandingLogLine, landing_record_gives_the_touchdown_line_with_stored_numbers) {
  EXPECT_EQ(server::landing_log_line(testing_records::landing(1)), "检测到接地：-152.4 fpm，G 1.234，飞行 61.0 秒");
}

// Only landing records give a line. For crash, gate finish and course finish records, the result
// tests false.
TEST(LandingLogLine, crash_and_finish_records_give_no_line) {
  EXPECT_FALSE(server::landing_log_line(server::crash_record(3.0, "", testing_records::id_of(1))));
  EXPECT_FALSE(server::landing_log_line(server::gate_finish_record(9.5, "", 1.0, 2.0, testing_records::id_of(2))));
  EXPECT_FALSE(server::landing_log_line(testing_records::course_finish(3, 10)));
}

// Replacing the status with an unlisted value still gives the touchdown line.
TEST(LandingLogLine, other_status_counts_as_landing) {
  Json record = testing_records::landing(1);
  record["status"] = "landed";
  EXPECT_EQ(server::landing_log_line(record), "检测到接地：-152.4 fpm，G 1.234，飞行 61.0 秒");
}

struct VerdictCase {
  const char* name;
  const char* answer;
  const char* expected;
};

// The cases fix the precedence: duplicate first, then ignored (with mode "time" giving the race
// text), then text, then score. Truthiness follows JSON values: 1 and "yes" count as set, while
// false and "" do not.
const VerdictCase kVerdicts[] = {
    {"duplicate_wins_over_ignored", R"({"ignored": true, "duplicate": true, "mode": "time"})", "重复提交已忽略"},
    {"ignored_in_time_race", R"({"ignored": 1, "mode": "time"})", "计时赛以通过终点为准，本次接地不计分"},
    {"ignored_without_mode", R"({"ignored": true})", "当前赛事模式不使用这条数据"},
    {"ignored_in_other_mode", R"({"ignored": "yes", "mode": "landing"})", "当前赛事模式不使用这条数据"},
    {"duplicate_false_and_ignored_empty_fall_through_to_text", R"({"duplicate": false, "ignored": "", "text": "A"})",
     "上传成功：A"},
    {"text_shown_as_is", R"({"text": "着陆评分 95 分", "score": 95})", "上传成功：着陆评分 95 分"},
    {"empty_text_shows_nothing", R"({"text": "", "score": 95})", "上传成功："},
    {"score_shown_without_text", R"({"score": 95})", "上传成功：95"},
    {"floating_score_in_plain_decimal_form", R"({"score": 61.0})", "上传成功：61.0"},
    {"text_score_shown_as_is", R"({"score": "A+"})", "上传成功：A+"},
    {"null_text_shows_nothing", R"({"text": null, "score": 95})", "上传成功："},
    {"no_text_no_score_shows_nothing", "{}", "上传成功："},
    {"answer_not_object_shows_nothing", "[1, 2]", "上传成功："},
    {"answer_null_shows_nothing", "null", "上传成功："},
};

TEST(VerdictText, answers_give_their_verdict_texts) {
  for (const auto& c : kVerdicts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::verdict_text(Json::parse(c.answer)), c.expected);
  }
}

// Runs the upload loop on the test's thread until it waits on an empty
// queue, or after `max_waits` waits; records the logs and the waits.
class UploadLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  }

  // The wait callback ends the loop on the idle wait or on the max_waits-th wait. during_wait runs
  // before that check, so waits already includes the current wait when it runs.
  void run(PendingQueue& queue, Api& api, int max_waits = 10, std::function<void()> during_wait = {}) {
    std::atomic<bool> running{true};
    server::upload_loop(
        queue, api, running, [this](std::string text) { logs.push_back(std::move(text)); },
        [&](double seconds) {
          waits.push_back(seconds);
          if (during_wait) during_wait();
          if (seconds == server::UPLOAD_IDLE_WAIT_S || static_cast<int>(waits.size()) >= max_waits) {
            running = false;
          }
        });
  }

  Api logged_in_api(const std::string& address) {
    Api api(address, server::ApiLimits{std::chrono::seconds(5), std::chrono::seconds(5)});
    return api;
  }

  // Collects the submission_id of every request to /api/results in arrival order, retries
  // included.
  std::vector<std::string> submitted_ids() {
    std::vector<std::string> ids;
    for (const Received& r : server.received()) {
      if (r.path == "/api/results") ids.push_back(Json::parse(r.body).at("submission_id").get<std::string>());
    }
    return ids;
  }

  testing_files::TempDir dir;
  ScriptedServer server;
  std::vector<std::string> logs;
  std::vector<double> waits;
};

// There are five answers for four records. The 503 makes record 2 go out again, so the ids run 1,
// 2, 2, 3, 4, and only that network failure is followed by a retry wait.
TEST_F(UploadLoopTest, verdicts_rejections_and_network_failures_in_order) {
  server.script("/api/login", {{200, R"({"token": "tok-9"})"}});
  server.script("/api/results", {
                                    {200, R"({"duplicate": true})"},
                                    {503, R"({"error": "服务器维护中"})"},
                                    {200, R"({"text": "着陆评分 95"})"},
                                    {422, "{}"},
                                    {200, R"({"ignored": true, "mode": "time"})"},
                                });
  Api api(server.address());
  api.login("a", "b");
  PendingQueue queue(dir.path() / "pending.json", {});
  for (int n = 1; n <= 4; ++n) queue.append(testing_records::landing(n));

  run(queue, api);

  EXPECT_EQ(logs, (std::vector<std::string>{"重复提交已忽略", "网络异常，稍后重传：服务器维护中", "上传成功：着陆评分 95",
                                            "服务器拒绝：上传失败", "计时赛以通过终点为准，本次接地不计分"}));
  // One wait after the network failure, none after verdicts or rejections,
  // then the wait on the empty queue.
  EXPECT_EQ(waits, (std::vector<double>{server::UPLOAD_RETRY_WAIT_S, server::UPLOAD_IDLE_WAIT_S}));
  using testing_records::id_of;
  EXPECT_EQ(submitted_ids(), (std::vector<std::string>{id_of(1), id_of(2), id_of(2), id_of(3), id_of(4)}));
  for (const Received& r : server.received()) {
    if (r.path == "/api/results") {
      EXPECT_EQ(r.authorization, "Bearer tok-9");
    }
  }
  EXPECT_EQ(queue.size(), 0u);
  // The emptied queue is also written back to its file, as an empty JSON array.
  EXPECT_EQ(testing_files::read_bytes(dir.path() / "pending.json"), "[]");
}

// The scratch server is destroyed before use, so nothing listens on its port and every attempt
// fails at the network level.
TEST_F(UploadLoopTest, unreachable_server_retries_the_head_and_keeps_the_order) {
  std::string address;
  {
    ScriptedServer gone;
    address = gone.address();
  }
  Api api(address);
  PendingQueue queue(dir.path() / "pending.json", {});
  for (int n = 1; n <= 3; ++n) queue.append(testing_records::landing(n));
  const std::string before = testing_files::read_bytes(dir.path() / "pending.json");

  // A max_waits of 3 ends the loop after three retry waits, because the queue never empties and
  // the idle wait is never reached.
  run(queue, api, 3);

  ASSERT_EQ(logs.size(), 3u);
  for (const auto& line : logs) EXPECT_EQ(line.rfind("网络异常，稍后重传：", 0), 0u) << line;
  EXPECT_EQ(waits, std::vector<double>(3, server::UPLOAD_RETRY_WAIT_S));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.snapshot()[0], testing_records::landing(1));
  // Failed attempts leave the queue file exactly as it was.
  EXPECT_EQ(testing_files::read_bytes(dir.path() / "pending.json"), before);
}

// A 400 answered as plain text counts as a network failure and is retried, not dropped as a
// rejection.
TEST_F(UploadLoopTest, server_error_without_json_is_retried_even_for_4xx) {
  server.script("/api/login", {{200, R"({"token": "t"})"}});
  server.script("/api/results", {{400, "Bad Request", "text/plain"}, {200, R"({"score": 88})"}});
  Api api(server.address());
  api.login("a", "b");
  PendingQueue queue(dir.path() / "pending.json", {});
  queue.append(testing_records::landing(1));

  run(queue, api);

  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].rfind("网络异常，稍后重传：", 0), 0u) << logs[0];
  EXPECT_EQ(logs[1], "上传成功：88");
  EXPECT_EQ(waits, (std::vector<double>{server::UPLOAD_RETRY_WAIT_S, server::UPLOAD_IDLE_WAIT_S}));
}

// A rejection drops the record and the next one goes out with no wait between them. The "[]"
// answer is not an object, so its verdict is empty.
TEST_F(UploadLoopTest, rejection_with_error_drops_the_record_and_sends_the_next_at_once) {
  server.script("/api/login", {{200, R"({"token": "t"})"}});
  server.script("/api/results", {{403, R"({"error": "不是你当前的赛事"})"}, {200, "[]"}});
  Api api(server.address());
  api.login("a", "b");
  PendingQueue queue(dir.path() / "pending.json", {});
  queue.append(testing_records::landing(1));
  queue.append(testing_records::course_finish(2, 10));

  run(queue, api);

  EXPECT_EQ(logs, (std::vector<std::string>{"服务器拒绝：不是你当前的赛事", "上传成功："}));
  EXPECT_EQ(waits, (std::vector<double>{server::UPLOAD_IDLE_WAIT_S}));
  EXPECT_EQ(queue.size(), 0u);
}

// A 401 is logged with TOKEN_REFUSED_PREFIX, and the loop waits to retry the same record, which
// then succeeds.
TEST_F(UploadLoopTest, token_refused_with_401_keeps_the_record_instead_of_losing_it) {
  server.script("/api/login", {{200, R"({"token": "t"})"}});
  server.script("/api/results", {{401, R"({"error": "令牌无效"})"}, {200, R"({"score": 90})"}});
  Api api(server.address());
  api.login("a", "b");
  PendingQueue queue(dir.path() / "pending.json", {});
  queue.append(testing_records::landing(1));

  run(queue, api);

  EXPECT_EQ(logs, (std::vector<std::string>{std::string(server::TOKEN_REFUSED_PREFIX) + "令牌无效", "上传成功：90"}));
  EXPECT_EQ(waits, (std::vector<double>{server::UPLOAD_RETRY_WAIT_S, server::UPLOAD_IDLE_WAIT_S}));
  using testing_records::id_of;
  EXPECT_EQ(submitted_ids(), (std::vector<std::string>{id_of(1), id_of(1)}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(UploadLoopTest, queue_lock_is_free_during_the_exchange_and_the_waits) {
  // While the server handles a submission and while the loop waits, another
  // thread appends to the queue; a held lock would keep it from finishing.
  PendingQueue queue(dir.path() / "pending.json", {});
  std::mutex mutex;
  std::vector<std::future<void>> appends;  // kept here: waited for after the loop
  std::vector<bool> finished;
  auto append_from_another_thread = [&](int n) {
    // Each append runs on its own thread. If the loop held the queue's lock, wait_for would time
    // out after five seconds and record false.
    auto done = std::async(std::launch::async, [&queue, n] { queue.append(testing_records::landing(n)); });
    const bool ok = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::lock_guard lock(mutex);
    finished.push_back(ok);
    // The future is kept because destroying a std::async future blocks until its task ends, which
    // would hang here instead of recording false.
    appends.push_back(std::move(done));
  };
  server.script("/api/login", {{200, R"({"token": "t"})"}});
  int calls = 0;
  // The handler runs on a server thread while the loop waits for its answer. The first call
  // appends record 100 and answers 503, so record 1 is sent again.
  server.on("/api/results", [&](const Received&) {
    if (++calls == 1) append_from_another_thread(100);
    return calls == 1 ? Reply{503, R"({"error": "busy"})"} : Reply{200, R"({"score": 1})"};
  });
  Api api(server.address());
  api.login("a", "b");
  queue.append(testing_records::landing(1));

  // Record 200 is appended during the first wait, which is the retry wait after the 503.
  run(queue, api, 10, [&] {
    if (waits.size() == 1) append_from_another_thread(200);
  });
  for (auto& f : appends) f.wait();

  EXPECT_EQ(finished, (std::vector<bool>{true, true}));
  // Record 1 goes out twice (503, then success), followed by the two appended records in the order
  // they were added.
  EXPECT_EQ(submitted_ids(), (std::vector<std::string>{testing_records::id_of(1), testing_records::id_of(1),
                                                       testing_records::id_of(100), testing_records::id_of(200)}));
}

}  // namespace
