/*
 * Exercises CourseTimer, which is configured from an event JSON holding a course of checkpoints
 * and a lap count, then fed telemetry samples while a fake clock supplies the time. Each test
 * moves the clock and feeds a sample through the fixture's at helper. A Recorder captures results
 * and messages in delivery order, so tests can check that a result comes before the message
 * announcing it. Cases cover announcing on configure, lap progression, telemetry gaps, pauses,
 * samples that void a run, position jumps, data errors that name the bad checkpoint, and
 * round_decimals agreeing with core::round_to.
 */
#include "detect/course_timer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/number_text.h"
#include "detect/recorder.h"
#include "fakes/manual_clock.h"

namespace detect {
namespace {

using core::Json;
using telemetry::Field;
using telemetry::Sample;

// Builds a sample that passes every check these tests depend on: sim rate 1, not paused, slewing,
// loading or crashed, and carrying a telemetry source. Only position and altitude are parameters,
// so the jump tests can move the aircraft without touching anything else.
Sample real(double lat = 45.0, double lon = 7.0, double alt_m = 500.0) {
  Sample s;
  s.set(Field::crashed, false).set(Field::on_ground, false).set(Field::vs_fpm, 0.0).set(Field::g_force, 1.0);
  s.set(Field::lat, lat).set(Field::lon, lon).set(Field::aircraft, "Extra 300");
  s.set(Field::alt_m, alt_m).set(Field::agl_m, 300.0).set(Field::pitch_deg, 0.0).set(Field::bank_deg, 0.0);
  s.set(Field::paused, false).set(Field::slew, false).set(Field::loading, false).set(Field::sim_rate, 1.0);
  s.set(Field::telemetry_source, "fsx-fsuipc4");
  return s;
}

// The checkpoint's condition is the constant true, so it is passed on every tested sample pair and
// progress depends only on how many samples are fed.
Json always(const char* id, const char* name) {
  return {{"kind", "ConditionRacePoint"}, {"id", id}, {"name", name}, {"condition", {{"value", true}}}};
}

// Revision defaults to 1. Tests pass another revision, even a string, to change the course
// identity and make configure reset the timer.
Json event_with(Json checkpoints, Json laps, Json revision = 1) {
  return {{"id", 42},
          {"name", "Cup"},
          {"mode_label", "官方"},
          {"course",
           {{"id", "c1"}, {"revision", revision}, {"name", "Alps"}, {"laps", laps}, {"checkpoints", checkpoints}}}};
}

// The clock starts at 100.0. The at helper sets the clock before calling feed, so the timer reads
// exactly t for that sample.
struct CourseTimerTest : ::testing::Test {
  fakes::ManualClock clock{100.0};
  detect_test::Recorder rec;
  CourseTimer timer{rec.result_fn(), rec.event_fn(), clock.fn()};
  void at(double t, const Sample& s) {
    clock.set(t);
    timer.feed(s);
  }
};

// Configuring twice with an identical event must announce only once.
TEST_F(CourseTimerTest, configure_announces_once_per_identity) {
  Json e = event_with(Json::array({always("a", "A"), always("b", "B")}), 2);
  timer.configure(e);
  timer.configure(e);
  // Two checkpoints with laps 2 give the "2 项 × 2 圈" figures in the announcement.
  EXPECT_EQ(rec.messages, std::vector<std::string>({"已启用 Alps：2 项 × 2 圈，等待 Gate01"}));
  timer.configure(nullptr);
  EXPECT_EQ(rec.messages.size(), 1u) << "disarming is silent";
  EXPECT_FALSE(timer.configured());
}

TEST_F(CourseTimerTest, one_checkpoint_three_laps_on_consecutive_samples) {
  timer.configure(event_with(Json::array({always("g1", "C")}), 3));
  at(100.0, real());
  at(100.05, real());
  at(100.1, real());
  at(100.15, real());
  ASSERT_EQ(rec.results.size(), 1u);
  const Json& r = rec.results[0];
  EXPECT_EQ(r["status"], "finished");
  EXPECT_EQ(r["event_id"], 42);
  EXPECT_EQ(r["course_id"], "c1");
  EXPECT_EQ(r["course_revision"], 1);
  EXPECT_EQ(r["telemetry_source"], "fsx-fsuipc4");
  EXPECT_EQ(r["completed_laps"], 3);
  EXPECT_EQ(r["time_seconds"], 0.1);
  const Json& proof = r["checkpoint_proof"];
  ASSERT_EQ(proof.size(), 3u);
  // Course times are relative to the first sample after a reset, so that sample's t is the integer
  // 0 and Gate01's is 0.05.
  EXPECT_TRUE(proof[0]["prev"]["t"].is_number_integer()) << "first course sample after a reset has t = 0";
  EXPECT_EQ(proof[0]["prev"]["t"], 0);
  EXPECT_EQ(proof[0]["sample"]["t"], 0.05);
  EXPECT_EQ(proof[2]["lap"], 3);
  EXPECT_EQ(proof[2]["point_id"], "g1");
  // The Gate01 sample emits both the start message and the first pass message. The final sample
  // emits the result before its closing message.
  EXPECT_EQ(rec.order, std::vector<std::string>({"已启用 Alps：1 项 × 3 圈，等待 Gate01", "通过官方 Gate01，开始计时",
                                                 "已通过 1圈/C；下一项 2圈/C", "已通过 2圈/C；下一项 3圈/C", "result",
                                                 "官方赛道全部通过：3 圈，用时 0.10 秒，等待服务端复核"}));
  EXPECT_FALSE(timer.started()) << "armed again for the same course";
}

// Six passes over three checkpoints give proof laps 1,1,1,2,2,2. messages[4] is the lap 1 pass of
// C, because the Gate01 sample emits two messages.
TEST_F(CourseTimerTest, three_checkpoints_twice_messages_name_laps) {
  timer.configure(event_with(Json::array({always("1", "A"), always("2", "B"), always("3", "C")}), 2));
  for (int i = 0; i <= 6; ++i) at(100.0 + 0.05 * i, real());
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.messages[4], "已通过 1圈/C；下一项 2圈/A");
  std::vector<int> laps;
  for (const Json& e : rec.results[0]["checkpoint_proof"]) laps.push_back(e["lap"].get<int>());
  EXPECT_EQ(laps, std::vector<int>({1, 1, 1, 2, 2, 2}));
}

// The gap from 100.5 to 101.25 is exactly 0.75 s and still counts, leaving index 2 (A and B). From
// 101.25 to 102.0001 is 0.7501 s, which voids the run.
TEST_F(CourseTimerTest, gap_of_exactly_075_is_accepted_and_longer_voids) {
  timer.configure(event_with(Json::array({always("1", "A"), always("2", "B"), always("3", "C")}), 1));
  at(100.0, real());
  at(100.5, real());   // Gate01
  at(101.25, real());  // exactly 0.75 s later: accepted (B)
  EXPECT_EQ(timer.index(), 2);
  at(102.0001, real());
  EXPECT_EQ(rec.messages.back(), "遥测中断超过 0.75 秒，计时作废，请重新通过 Gate01");
  EXPECT_FALSE(timer.started());
}

// The 1.0 s gap falls where Gate01 would be passed. The crossing is dropped and nothing is said,
// because no run has started.
TEST_F(CourseTimerTest, gap_before_start_is_silent) {
  timer.configure(event_with(Json::array({always("1", "A"), always("2", "B")}), 1));
  rec.messages.clear();
  at(100.0, real());
  at(101.0, real());
  EXPECT_TRUE(rec.messages.empty());
}

TEST_F(CourseTimerTest, pause_adds_only_interval_after_last_paused_sample) {
  timer.configure(event_with(Json::array({always("1", "A"), always("2", "B"), always("3", "C")}), 1));
  at(100.0, real());
  at(100.1, real());  // Gate01 at t = 0.1
  Sample paused = real();
  paused.set(Field::paused, true);
  for (int i = 1; i <= 100; ++i) at(100.1 + 0.5 * i, paused);  // 50 s of pause
  at(150.2, real());   // only becomes prev: t = 0.2
  EXPECT_EQ(timer.index(), 1);
  at(150.3, real());   // B at t = 0.3
  at(150.4, real());   // C at t = 0.4: finished
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["time_seconds"], 0.3);
}

// One field and the value written over it in an otherwise valid sample.
struct VoidCase {
  const char* name;
  Field field;
  telemetry::Value value;
};

TEST_F(CourseTimerTest, invalid_samples_void_a_started_run) {
  // The rate cases sit on both sides of 1, and an absent rate or source voids the run just as a
  // bad value does.
  const VoidCase cases[] = {
      {"sim_rate_2_voids", Field::sim_rate, 2.0},
      {"sim_rate_half_voids", Field::sim_rate, 0.5},
      {"sim_rate_absent_voids", Field::sim_rate, telemetry::Absent{}},
      {"slew_voids", Field::slew, true},
      {"loading_voids", Field::loading, true},
      {"crashed_voids", Field::crashed, true},
      {"no_source_voids", Field::telemetry_source, telemetry::Absent{}},
  };
  for (const auto& c : cases) {
    // Passing the case name as the revision gives each iteration a new course identity, so
    // configure resets and rearms the timer between cases.
    timer.configure(event_with(Json::array({always("1", "A"), always("2", "B")}), 1, c.name));
    at(100.0, real());
    // The pair 100.0 and 100.1 passes Gate01, so each case begins from a started run.
    at(100.1, real());
    ASSERT_TRUE(timer.started()) << c.name;
    Sample s = real();
    s.set(c.field, c.value);
    at(100.2, s);
    EXPECT_FALSE(timer.started()) << c.name;
    EXPECT_EQ(rec.messages.back(), "检测到非真实数据、坠机、载入、移动模式或变速，计时作废") << c.name;
  }
}

// An integer sim rate of 1 is accepted like 1.0. Otherwise the run would never start.
TEST_F(CourseTimerTest, sim_rate_one_integer_is_accepted) {
  timer.configure(event_with(Json::array({always("1", "A"), always("2", "B")}), 1));
  Sample s = real();
  s.set(Field::sim_rate, 1);
  at(100.0, s);
  at(100.1, s);
  EXPECT_TRUE(timer.started());
}

TEST_F(CourseTimerTest, jump_limit_is_inclusive) {
  // Vertical step: limit = 250 * 0.5 + 2 = 127 m.
  timer.configure(event_with(Json::array({always("1", "A"), always("2", "B"), always("3", "C")}), 1));
  // The pair 100.0 and 100.5 passes Gate01. The next step climbs 127 m in 0.5 s, exactly at the
  // limit. The step after that climbs 127.001 m and voids the run.
  at(100.0, real(45, 7, 500));
  at(100.5, real(45, 7, 500));  // Gate01 at t = 0.5
  at(101.0, real(45, 7, 627));  // exactly 127 m: accepted
  EXPECT_EQ(timer.index(), 2);
  at(101.5, real(45, 7, 754.001));
  EXPECT_EQ(rec.messages.back(), "检测到位置跳变，计时作废，请重新通过 Gate01");
  EXPECT_FALSE(timer.started());
}

// This sample lacks the rate, source, pause and crash fields. It never starts a run and, unlike
// voiding a started run, produces no message.
TEST_F(CourseTimerTest, simulated_samples_never_start_and_stay_silent) {
  timer.configure(event_with(Json::array({always("1", "A")}), 1));
  rec.messages.clear();
  Sample mock;
  mock.set(Field::on_ground, false).set(Field::lat, 31.19).set(Field::lon, 121.33);
  for (int i = 0; i < 10; ++i) at(100.0 + 0.05 * i, mock);
  EXPECT_FALSE(timer.started());
  EXPECT_TRUE(rec.messages.empty());
}

// With laps 0 the lap count is never reached. Six samples give five passes, so index climbs to 5
// without a result.
TEST_F(CourseTimerTest, laps_zero_never_completes) {
  timer.configure(event_with(Json::array({always("1", "A")}), 0));
  for (int i = 0; i < 6; ++i) at(100.0 + 0.05 * i, real());
  EXPECT_TRUE(rec.results.empty());
  EXPECT_EQ(timer.index(), 5);
  EXPECT_EQ(rec.messages.back(), "已通过 5圈/A；下一项 6圈/A");
}

// Configure accepts an empty checkpoint list. The error appears only when the first sample pair is
// tested.
TEST_F(CourseTimerTest, empty_checkpoints_fail_on_first_pair) {
  timer.configure(event_with(Json::array(), 1));
  at(100.0, real());
  EXPECT_THROW(at(100.05, real()), core::DataError);
}

// The gate point lacks its coordinates. It is reached only on the third sample, after Gate01 at
// 100.05, and the error names its position, its quoted id and the missing 'lat' key.
TEST_F(CourseTimerTest, checkpoint_error_names_position) {
  Json bad = {{"kind", "GateRacePoint"}, {"id", "g2"}, {"name", "G"}};
  timer.configure(event_with(Json::array({always("1", "A"), bad}), 1));
  at(100.0, real());
  at(100.05, real());
  try {
    at(100.1, real());
    FAIL();
  } catch (const core::DataError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("checkpoint 2 of 2"), std::string::npos) << m;
    EXPECT_NE(m.find("\"g2\""), std::string::npos) << m;
    EXPECT_NE(m.find("'lat'"), std::string::npos) << m;
  }
}

// A new revision during a run resets the timer without the void message and announces the course
// again.
TEST_F(CourseTimerTest, new_revision_resets_without_void_and_announces) {
  Json cps = Json::array({always("1", "A"), always("2", "B")});
  timer.configure(event_with(cps, 1, 1));
  at(100.0, real());
  at(100.05, real());
  ASSERT_TRUE(timer.started());
  timer.configure(event_with(cps, 1, 2));
  EXPECT_FALSE(timer.started());
  EXPECT_EQ(rec.messages.back(), "已启用 Alps：2 项 × 1 圈，等待 Gate01");
}

// Neither form of abort says anything before Gate01, even when given a message.
TEST_F(CourseTimerTest, abort_before_gate01_is_silent) {
  timer.configure(event_with(Json::array({always("1", "A")}), 1));
  rec.messages.clear();
  timer.abort();
  timer.abort("FSX 连接中断，本次官方赛道计时作废");
  EXPECT_TRUE(rec.messages.empty());
}

// The counting lambda shows that an unconfigured timer returns before reading the clock.
TEST_F(CourseTimerTest, unconfigured_feed_does_not_read_clock) {
  int reads = 0;
  CourseTimer t2{rec.result_fn(), rec.event_fn(), [&reads] {
                   ++reads;
                   return 0.0;
                 }};
  t2.feed(real());
  EXPECT_EQ(reads, 0);
}

// Compares round_decimals with core::round_to on values near rounding boundaries. The loop then
// adds 200000 slightly drifting steps to reach many different binary fractions.
TEST(RoundDecimals, AgreesWithCoreRounding) {
  const double values[] = {0.0, 0.05, 0.15000000000000002, 12.25, 12.35, 1.2345, 0.1234565, 0.0000005,
                           123456.7890125, 1e9 + 0.0000005, 2.675, -250.04, 3.0000005};
  for (double v : values)
    for (int n : {1, 2, 3, 6}) EXPECT_EQ(round_decimals(v, n), core::round_to(v, n)) << v << " " << n;
  double v = 0.0;
  for (int i = 0; i < 200000; ++i) {
    v += 0.05 + i * 1e-9;
    ASSERT_EQ(round_decimals(v, 6), core::round_to(v, 6)) << v;
  }
}

}  // namespace
}  // namespace detect
