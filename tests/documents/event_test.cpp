/*
 * Checks four event helpers in the server against tables of JSON events, one test per row.
 * format_event builds the one-line event summary, event_problem names the first flaw it finds,
 * gate_config derives the start and finish gates of a timed race, and event_key gives the identity
 * used to compare two events. Each table row carries its own test name, which the instantiation
 * lambdas pass to gtest as the case suffix. The problem test also ties two helpers together: any
 * event that event_problem rejects must make format_event throw core::DataError.
 */
#include "server/event.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace {

using core::Json;

struct FormatCase {
  // Becomes the gtest case suffix, so it must be unique in the table and use only letters, digits
  // and underscores.
  const char* name;
  const char* event;
  const char* expected;
};

// Pieces are joined by " ｜ " in a fixed order: name, mode_label, mission, event laps, checkpoints
// per lap of the course, then attempts left. Attempts left is max_attempts minus used, floored at
// zero: 5 - 3 gives "2/5", and 2 - 7 gives "0/2".
const FormatCase kFormat[] = {
    {"null_is_no_event", "null", "当前没有进行中的赛事"},
    {"empty_object_is_no_event", "{}", "当前没有进行中的赛事"},
    {"minimal_two_pieces", R"({"id": 1, "name": "春季赛", "mode_label": "着陆赛"})", "当前赛事：春季赛 ｜ 着陆赛"},
    {"all_pieces_in_order",
     R"({"id": 1, "name": "N", "mode_label": "L", "mission": "M", "laps": 3, "max_attempts": 5, "used": 3,
         "course": {"id": 9, "revision": 2, "name": "C", "laps": 2,
                    "checkpoints": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]}})",
     "当前赛事：N ｜ L ｜ 任务：M ｜ 3 圈 ｜ 官方检测 12 项/圈 ｜ 剩余机会 2/5"},
    {"used_above_max_shows_zero_left", R"({"id": 1, "name": "N", "mode_label": "L", "max_attempts": 2, "used": 7})",
     "当前赛事：N ｜ L ｜ 剩余机会 0/2"},
    {"max_attempts_zero_shows_no_piece", R"({"id": 1, "name": "N", "mode_label": "L", "max_attempts": 0})",
     "当前赛事：N ｜ L"},
    {"max_attempts_null_ignores_used", R"({"id": 1, "name": "N", "mode_label": "L", "max_attempts": null, "used": 1})",
     "当前赛事：N ｜ L"},
    {"unset_members_add_nothing",
     R"({"id": 1, "name": "N", "mode_label": "L", "laps": 0, "mission": "", "course": {}})", "当前赛事：N ｜ L"},
    {"event_laps_not_course_laps",
     R"({"id": 1, "name": "N", "mode_label": "L", "laps": 4,
         "course": {"id": 9, "revision": 2, "name": "C", "laps": 2, "checkpoints": [{}]}})",
     "当前赛事：N ｜ L ｜ 4 圈 ｜ 官方检测 1 项/圈"},
};

class FormatEventTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatEventTest, EventLine) {
  // Json::parse throws on malformed text, so every event string in the table must be valid JSON.
  EXPECT_EQ(server::format_event(Json::parse(GetParam().event)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatEventTest, ::testing::ValuesIn(kFormat),
                         [](const auto& info) { return std::string(info.param.name); });

struct ProblemCase {
  const char* name;
  const char* event;
  const char* problem;  // empty: usable
};

// A null event counts as usable and means there is no event. An object needs id, name and a text
// mode_label, and an event with max_attempts also needs used.
const ProblemCase kProblems[] = {
    {"null_is_fine", "null", ""},
    {"minimal_is_fine", R"({"id": 1, "name": "N", "mode_label": "L"})", ""},
    {"not_an_object", "[1]", "赛事数据不是 JSON 对象"},
    {"missing_id", R"({"name": "N", "mode_label": "L"})", "缺少成员 id"},
    {"missing_name", R"({"id": 1, "mode_label": "L"})", "缺少成员 name"},
    {"label_not_text", R"({"id": 1, "name": "N", "mode_label": 3})", "mode_label 不是文本"},
    {"max_without_used", R"({"id": 1, "name": "N", "mode_label": "L", "max_attempts": 3})",
     "设置了 max_attempts 但缺少成员 used"},
    {"course_without_revision",
     R"({"id": 1, "name": "N", "mode_label": "L", "course": {"id": 2, "name": "C", "laps": 1, "checkpoints": [{}]}})",
     "course 缺少成员 revision"},
    {"course_with_no_checkpoints",
     R"({"id": 1, "name": "N", "mode_label": "L", "course": {"id": 2, "revision": 1, "name": "C", "laps": 1, "checkpoints": []}})",
     "course.checkpoints 不是非空列表"},
    {"time_race_without_finish_gate",
     R"({"id": 1, "name": "N", "mode_label": "L", "mode": "time", "start_gate": [1, 2, 3, 4]})", "缺少成员 finish_gate"},
    {"time_race_gate_of_three", R"({"id": 1, "name": "N", "mode_label": "L", "mode": "time",
        "start_gate": [1, 2, 3], "finish_gate": [1, 2, 3, 4]})",
     "start_gate 必须是四个数字"},
};

class EventProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(EventProblemTest, NamesTheMember) {
  const auto& c = GetParam();
  auto problem = server::event_problem(Json::parse(c.event));
  // value_or("") turns "no problem" into the empty string, so it can be compared directly with the
  // table's empty entries.
  EXPECT_EQ(problem.value_or(""), c.problem);
  // Only rows that report a problem check the throw; usable events must still format.
  if (problem) {
    EXPECT_THROW(server::format_event(Json::parse(c.event)), core::DataError);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EventProblemTest, ::testing::ValuesIn(kProblems),
                         [](const auto& info) { return std::string(info.param.name); });

struct GateCase {
  const char* name;
  const char* event;
  bool has_config;
};

// A config exists only when mode is exactly "time" (case matters), start_gate is a non-empty list
// and there is no course. An empty course object counts as no course.
const GateCase kGates[] = {
    {"time_race_with_start_gate", R"({"id": 1, "mode": "time", "start_gate": [1, 2, 3, 4], "finish_gate": [5, 6, 7, 8]})",
     true},
    {"null_event", "null", false},
    {"course_wins_over_gates",
     R"({"id": 1, "mode": "time", "start_gate": [1, 2, 3, 4], "course": {"id": 1}})", false},
    {"other_mode", R"({"id": 1, "mode": "landing", "start_gate": [1, 2, 3, 4]})", false},
    {"mode_is_exact", R"({"id": 1, "mode": "Time", "start_gate": [1, 2, 3, 4]})", false},
    {"empty_start_gate", R"({"id": 1, "mode": "time", "start_gate": []})", false},
    {"no_start_gate", R"({"id": 1, "mode": "time", "finish_gate": [1, 2, 3, 4]})", false},
    {"empty_course_is_no_course", R"({"id": 1, "mode": "time", "start_gate": [1, 2, 3, 4], "course": {}})", true},
};

class GateConfigTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateConfigTest, Derived) {
  EXPECT_EQ(server::gate_config(Json::parse(GetParam().event)).has_value(), GetParam().has_config);
}

INSTANTIATE_TEST_SUITE_P(Cases, GateConfigTest, ::testing::ValuesIn(kGates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GateConfigTest, AbsentFinishAndLapsBecomeNull) {
  // Only start_gate is given here, so the test checks which members are filled in and which come
  // out as null.
  auto cfg = server::gate_config(Json::parse(R"({"id": 1, "mode": "time", "start_gate": [1, 2, 3, 4]})"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->start_gate, Json::parse("[1, 2, 3, 4]"));
  // finish_gate and laps are returned as JSON null rather than left out, so callers can read them
  // without checking first.
  EXPECT_TRUE(cfg->finish_gate.is_null());
  EXPECT_TRUE(cfg->laps.is_null());
}

struct KeyPair {
  const char* name;
  const char* a;
  const char* b;
  bool equal;
};

// The key covers id, course revision, the two gates and laps, but not name, used or max_attempts.
// A missing member equals an explicit null, and numbers compare by value, so [1, 2, 3, 4] equals
// [1.0, 2.0, 3.0, 4.0]. A text id "1" still differs from the number 1.
const KeyPair kKeys[] = {
    {"name_and_attempts_do_not_count", R"({"id": 1, "name": "A", "used": 1, "max_attempts": 3})",
     R"({"id": 1, "name": "B", "used": 2, "max_attempts": 3})", true},
    {"id_counts", R"({"id": 1})", R"({"id": 2})", false},
    {"revision_counts", R"({"id": 1, "course": {"revision": 1}})", R"({"id": 1, "course": {"revision": 2}})", false},
    {"course_without_revision_is_null_revision", R"({"id": 1, "course": {"id": 5}})", R"({"id": 1})", true},
    {"absent_and_null_gate_equal", R"({"id": 1, "start_gate": null})", R"({"id": 1})", true},
    {"gate_differs_from_null", R"({"id": 1, "start_gate": [1, 2, 3, 4]})", R"({"id": 1, "start_gate": null})", false},
    {"gate_numbers_compare_as_numbers", R"({"id": 1, "finish_gate": [1, 2, 3, 4]})",
     R"({"id": 1, "finish_gate": [1.0, 2.0, 3.0, 4.0]})", true},
    {"laps_count", R"({"id": 1, "laps": 2})", R"({"id": 1, "laps": 3})", false},
    {"text_id_differs_from_number", R"({"id": "1"})", R"({"id": 1})", false},
};

class EventKeyTest : public ::testing::TestWithParam<KeyPair> {};

TEST_P(EventKeyTest, Compares) {
  const auto& c = GetParam();
  // Both sides are optionals, so two events with no key would also compare equal.
  EXPECT_EQ(server::event_key(Json::parse(c.a)) == server::event_key(Json::parse(c.b)), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventKeyTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventKeyTest, NoEventHasNoKey) {
  // Both null and an empty object mean there is no event, which matches format_event giving the
  // same line for both.
  EXPECT_FALSE(server::event_key(Json()).has_value());
  EXPECT_FALSE(server::event_key(Json::object()).has_value());
  EXPECT_TRUE(server::event_key(Json::parse(R"({"id": 1})")).has_value());
}

TEST(EventKeyTest, MissingIdIsDataError) {
  // An object that is not empty but has no id is not treated as "no event"; it throws instead.
  EXPECT_THROW(server::event_key(Json::parse(R"({"name": "x"})")), core::DataError);
}

}  // namespace
