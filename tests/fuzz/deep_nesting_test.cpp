// Deeply nested JSON from outside the process: the JSON reader accepts any
// depth, but copying, comparing or writing such a value recursed once per
// level and overflowed the stack (found by the fuzz targets). Every place
// that reads outside JSON now refuses the document as malformed.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/json_limited.h"
#include "race_server/race_service.h"
#include "race_server/store.h"
#include "replay.h"
#include "server/api.h"
#include "server/pending_queue.h"
#include "server/scripted_server.h"
#include "server/temp_dir.h"

namespace {

using core::Json;

// Far beyond any stack: each level costs a frame when the value is copied.
constexpr std::size_t HUGE_DEPTH = 200'000;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_in_member(const char* key, std::size_t depth) {
  return std::string("{\"") + key + "\": " + nested_arrays(depth) + "}";
}

struct DepthCase {
  const char* name;
  std::string text;
  std::size_t depth;
};

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  const DepthCase cases[] = {
      {"scalar_is_depth_zero", "12", 0},
      {"empty_object_is_one", "{}", 1},
      {"object_in_array_is_two", "[{\"a\": 1}]", 2},
      {"brackets_in_strings_do_not_count", "[\"[[[{{{\", \"\\\"[[\"]", 1},
      {"siblings_do_not_add_up", "[[1], [2], [[3]]]", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(core::json_depth(c.text), c.depth) << c.name;
}

TEST(JsonLimited, AcceptsTheBoundAndRefusesOneLevelMore) {
  EXPECT_NO_THROW(core::parse_json_limited(nested_arrays(core::MAX_JSON_DEPTH)));
  EXPECT_THROW(core::parse_json_limited(nested_arrays(core::MAX_JSON_DEPTH + 1)), Json::parse_error);
  EXPECT_TRUE(core::parse_json_limited_or_discarded(nested_arrays(core::MAX_JSON_DEPTH + 1)).is_discarded());
  EXPECT_TRUE(core::parse_json_limited_or_discarded("{\"a\": ").is_discarded());
  EXPECT_EQ(core::parse_json_limited("{\"a\": [1, 2]}"), Json::parse("{\"a\": [1, 2]}"));
}

TEST(JsonLimited, MalformedTextStillFailsAsTheReaderSays) {
  EXPECT_THROW(core::parse_json_limited("]]]"), Json::parse_error);
  EXPECT_THROW(core::parse_json_limited("[1, "), Json::parse_error);
}

TEST(DeepNestingFault, ReplayEventLineNestedTooDeepIsALineErrorNotAStackOverflow) {
  std::istringstream in(nested_in_member("event", HUGE_DEPTH) + "\n");
  std::ostringstream out, err;
  EXPECT_EQ(replay::run(in, out, err, {}), 2);
  EXPECT_NE(err.str().find("line 1: not valid JSON"), std::string::npos) << err.str();
}

TEST(DeepNestingFault, QueueFileNestedTooDeepIsKeptAsideAndTheNextSaveWorks) {
  testing_files::TempDir dir;
  const auto file = dir.path() / "pending.json";
  testing_files::write_bytes(file, "[" + nested_in_member("status", HUGE_DEPTH) + "]");
  std::vector<std::string> logs;
  server::PendingQueue queue(file, [&logs](std::string text) { logs.push_back(std::move(text)); });
  EXPECT_EQ(queue.size(), 0u);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind(server::UNREADABLE_KEPT_TEXT, 0), 0u) << logs[0];
  queue.append(Json{{"submission_id", "a"}});
  EXPECT_EQ(testing_files::read_bytes(file), "[{\"submission_id\": \"a\"}]");
}

TEST(DeepNestingFault, ServerAnswerNestedTooDeepIsANetworkFailure) {
  testing_server::ScriptedServer server;
  server.script("/api/login", {{200, "{\"token\": \"t\"}"}});
  server.script("/api/me/event", {{200, nested_in_member("event", HUGE_DEPTH)}});
  server.script("/api/results", {{200, nested_in_member("text", HUGE_DEPTH)}});
  server::Api api(server.address(), {std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
  api.login("pilot", "secret");
  EXPECT_THROW(api.event_info(), server::NetworkError);
  EXPECT_THROW(api.submit(Json{{"submission_id", "a"}}), server::NetworkError);
}

TEST(DeepNestingFault, RaceServerRequestBodyNestedTooDeepIsRefusedWith400) {
  testing_files::TempDir dir;
  race_server::Store store((dir.path() / "race.db").string());
  race_server::RaceService service(store);
  const race_server::Reply reply = service.login(nested_in_member("username", HUGE_DEPTH));
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(reply.body.contains("error"));
}

// Found by fuzz_replay: the reader fails on a number beyond the double range
// with out_of_range, not parse_error, and the replay ended by terminate.
TEST(NumberOverflowFault, ReplayLineWithANumberBeyondTheDoubleRangeIsALineErrorNotACrash) {
  std::istringstream in("{\"t\": 1E1111111111, \"lost\": \"gone\"}\n");
  std::ostringstream out, err;
  EXPECT_EQ(replay::run(in, out, err, {}), 2);
  EXPECT_NE(err.str().find("line 1: not valid JSON"), std::string::npos) << err.str();
}

}  // namespace
