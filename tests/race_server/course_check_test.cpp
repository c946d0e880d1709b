/*
 * Checks the server-side verification of course finish records. A genuine record, flown once by
 * the client's timer over the shared test course, must pass. Each table row changes one copy of
 * that record in one way, and the result must be a rejection whose text contains the row's
 * fragment and starts with the common failure prefix. Two further tests break the event instead:
 * one removes its course, the other removes a field from a server checkpoint.
 */
#include "race_server/course_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/number_text.h"
#include "race_server/course_flight.h"

namespace race_server {
namespace {

using race_server_test::course_event;
using race_server_test::genuine_course_finish;

// Function-local static: it is built on the first call and then shared by every test, so the
// course is built once per process.
const Json& event() {
  static const Json e = course_event();
  return e;
}

// The flight is simulated once and reused. Tests that change it work on a copy, so no change can
// leak into another test.
const Json& genuine() {
  static const Json r = genuine_course_finish(event());
  return r;
}

TEST(CourseCheck, genuine_flight_has_one_entry_per_checkpoint_and_lap) {
  // Five checkpoints times two laps gives ten proof entries, one for each passage in flight order.
  ASSERT_EQ(genuine()["checkpoint_proof"].size(), 10u);
  EXPECT_EQ(genuine()["completed_laps"], 2);
  EXPECT_GT(genuine()["time_seconds"].get<double>(), 0.0);
}

TEST(CourseCheck, genuine_course_finish_passes) {
  auto problem = course_finish_problem(event(), genuine());
  EXPECT_FALSE(problem.has_value()) << *problem;
}

// One row of the tamper table. The name becomes the test name, tamper edits the record in place,
// and expected must appear somewhere in the rejection text.
struct TamperCase {
  const char* name;
  std::function<void(Json&)> tamper;
  const char* expected;  // a piece of the error text
};

// The record must hold checkpoint_proof as an array longer than k; the genuine record satisfies
// this for k from 0 to 9.
Json& entry(Json& r, std::size_t k) { return r["checkpoint_proof"][k]; }

// The fragments name an entry by its 1-based number, its 0-based index, the checkpoint name and
// the lap. For example, index 4 is entry 5, the second gate in lap 1, and index 5 is the first
// gate of lap 2.
const TamperCase kTamperCases[] = {
    {"sample_moved_back_behind_the_gate_fails_entry_1",
     [](Json& r) { entry(r, 0)["sample"]["lon"] = entry(r, 0)["prev"]["lon"]; },
     "证明第 1 条（checkpoint_proof[0]，检查点 Gate01，第 1 圈）：这对样本没有通过该检查点"},
    {"pair_moved_beside_the_gate_fails",
     [](Json& r) {
       // 0.0025 degrees of latitude is about 278 m north of the gate centre, beyond half of its
       // 200 m Width. The pair still moves east, so the gate test fails rather than the order or
       // timing checks.
       entry(r, 4)["prev"]["lat"] = 31.1925;
       entry(r, 4)["sample"]["lat"] = 31.1925;
     },
     "证明第 5 条（checkpoint_proof[4]，检查点 终点门，第 1 圈）：这对样本没有通过该检查点"},
    {"pair_moved_out_of_the_volume_fails",
     [](Json& r) {
       // 0.001 degrees of latitude is about 111 m from the area's centre, more than half of its
       // 100 m Width, so the pair never enters the volume.
       entry(r, 2)["prev"]["lat"] = 31.1910;
       entry(r, 2)["sample"]["lat"] = 31.1910;
     },
     "检查点 低空区，第 1 圈）：这对样本没有通过该检查点"},
    {"swapped_entries_fail_on_checkpoint_order",
     [](Json& r) { std::swap(entry(r, 1), entry(r, 2)); },
     "证明第 2 条（checkpoint_proof[1]，检查点 塔柱，第 1 圈）：point_id \"V1\" 不是应通过的检查点 \"P1\""},
    {"swapped_pair_fails_on_time_order",
     [](Json& r) { std::swap(entry(r, 3)["prev"], entry(r, 3)["sample"]); },
     "证明第 4 条（checkpoint_proof[3]，检查点 高度检查，第 1 圈）：prev.t 必须小于 sample.t"},
    {"entry_before_the_previous_one_fails",
     [](Json& r) { entry(r, 3)["prev"]["t"] = entry(r, 2)["sample"]["t"].get<double>() - 0.25; },
     "证明第 4 条（checkpoint_proof[3]，检查点 高度检查，第 1 圈）：prev.t 早于上一条的 sample.t"},
    {"time_seconds_one_hundredth_off_fails",
     [](Json& r) { r["time_seconds"] = core::round_to(r["time_seconds"].get<double>() + 0.01, 2); },
     "time_seconds 为"},
    {"missing_entry_fails_on_count",
     [](Json& r) { r["checkpoint_proof"].erase(9); },
     "checkpoint_proof 有 9 条，应为 5 项 × 2 圈 = 10 条"},
    {"wrong_lap_fails", [](Json& r) { entry(r, 5)["lap"] = 1; }, "第 2 圈）：lap 为 1，按顺序应为 2"},
    {"jump_between_the_pair_fails",
     [](Json& r) { entry(r, 0)["sample"]["lon"] = entry(r, 0)["sample"]["lon"].get<double>() + 0.01; },
     "两个样本之间的位置跳变过大"},
    {"gap_between_the_pair_fails",
     [](Json& r) { entry(r, 0)["prev"]["t"] = entry(r, 0)["sample"]["t"].get<double>() - 0.8; },
     "超过遥测间隔上限"},
    {"sample_field_as_text_fails", [](Json& r) { entry(r, 0)["prev"]["lat"] = "31.19"; }, "prev 无效"},
    {"sample_without_t_fails", [](Json& r) { entry(r, 7)["sample"].erase("t"); }, "sample 缺少 t"},
    {"entry_not_an_object_fails", [](Json& r) { entry(r, 6) = 7; }, "（checkpoint_proof[6]，检查点 塔柱，第 2 圈）：不是 JSON 对象"},
    {"bank_out_of_range_fails", [](Json& r) { entry(r, 3)["sample"]["bank_deg"] = 181.0; }, "sample.bank_deg 超出"},
    {"other_telemetry_source_fails", [](Json& r) { r["telemetry_source"] = "mock"; }, "telemetry_source 必须是"},
    {"old_course_revision_fails", [](Json& r) { r["course_revision"] = 3; }, "course_revision 3 与服务器的赛道 4 不符"},
    {"other_course_fails", [](Json& r) { r["course_id"] = "other"; }, "course_id \"other\" 与服务器的赛道"},
    {"fewer_laps_fail", [](Json& r) { r["completed_laps"] = 1; }, "completed_laps 为 1，赛道要求 2 圈"},
    {"time_seconds_as_text_fails", [](Json& r) { r["time_seconds"] = "12.5"; }, "time_seconds 必须是数字"},
    {"proof_not_a_list_fails", [](Json& r) { r["checkpoint_proof"] = Json::object(); }, "checkpoint_proof 必须是列表"},
};

class CourseCheckTamper : public ::testing::TestWithParam<TamperCase> {};

// Copies the shared record, so each row starts from the untouched genuine flight.
TEST_P(CourseCheckTamper, is_rejected_with_its_reason) {
  Json record = genuine();
  GetParam().tamper(record);
  auto problem = course_finish_problem(event(), record);
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find(GetParam().expected), std::string::npos) << *problem;
  // rfind starting at position 0 can only match at the start, so this checks for a prefix rather
  // than mere containment.
  EXPECT_EQ(problem->rfind("官方赛道复核失败：", 0), 0u) << *problem;
}

// Each row's name becomes its test name, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, CourseCheckTamper, ::testing::ValuesIn(kTamperCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CourseCheck, event_without_a_course_refuses_every_course_finish) {
  Json plain = event();
  plain.erase("course");
  auto problem = course_finish_problem(plain, genuine());
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("没有官方赛道"), std::string::npos);
}

// Removing Width leaves the server's own first gate unusable. The outcome must still come back as
// a problem value, and no exception may escape.
TEST(CourseCheck, faulty_server_checkpoint_is_reported_not_thrown) {
  Json broken = event();
  broken["course"]["checkpoints"][0].erase("Width");
  auto problem = course_finish_problem(broken, genuine());
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("无法检测该检查点"), std::string::npos) << *problem;
}

}  // namespace
}  // namespace race_server
