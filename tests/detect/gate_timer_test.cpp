/*
 * Tests the gate timing pieces: fmt_time's minutes-and-seconds text, crossing's signed test of one
 * sample step against a gate line, and GateTimer. GateTimer is configured with start and finish
 * gates, given as JSON arrays of four numbers, and a lap count, then fed positions while a fake
 * clock moves. Gates and positions are built from metre offsets around latitude 51, so each case
 * reads as distances. The Recorder keeps messages and results in order, so tests can check that
 * the result comes before the finish message.
 */
#include "detect/gate_timer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "detect/gate_geometry.h"
#include "detect/recorder.h"
#include "fakes/manual_clock.h"

namespace detect {
namespace {

using telemetry::Field;
using telemetry::Sample;

// --- fmt_time --------------------------------------------------------------

struct TimeCase {
  const char* name;
  double seconds;
  const char* text;
};
// Minutes are not capped and there is no hours field. The seconds are rounded after minutes are
// split off, so 59.996 becomes "0:60.00" without carrying into the minutes.
const TimeCase kTimeCases[] = {
    {"five_seconds", 5, "0:05.00"},
    {"minute_and_half_second", 65.5, "1:05.50"},
    {"twelve_minutes", 754.321, "12:34.32"},
    {"ten_minutes", 600, "10:00.00"},
    {"one_hour_has_no_hours_field", 3600, "60:00.00"},
    {"zero", 0, "0:00.00"},
    {"just_below_a_minute", 59.99, "0:59.99"},
    {"one_minute", 60, "1:00.00"},
    {"rounds_half_up_digit", 125.456, "2:05.46"},
    {"remainder_rounding_to_60_keeps_minutes", 59.996, "0:60.00"},
};

TEST(FmtTime, Table) {
  for (const auto& c : kTimeCases) EXPECT_EQ(fmt_time(c.seconds), c.text) << c.name;
}

// --- crossing --------------------------------------------------------------

// A gate from west to east at latitude 51, 100 m long, centred on lon 0.
const double kLat = 51.0;
// Converts metres east to degrees of longitude. The scale shrinks with cos(latitude), so a 100 m
// gate at latitude 51 spans more degrees than at the equator.
double dlon(double east_m) { return east_m / (111320.0 * std::cos(kLat * 3.14159265358979323846 / 180.0)); }
double dlat(double north_m) { return north_m / 110540.0; }
// The gate runs west to east from 50 m west to 50 m east of longitude 0, along latitude 51.
const Gate kGate = {kLat, dlon(-50), kLat, dlon(50)};
// Offsets are measured from the gate's centre, east and north in metres.
Position pos(double east_m, double north_m) { return {kLat + dlat(north_m), dlon(east_m)}; }

struct CrossingCase {
  const char* name;
  Position p, q;
  int expected;
};

// Northward steps give +1 and southward steps -1. A step with either end on the line gives 0. Ends
// count as lengthened by about 5 m, so 54.9 m east crosses and 55.1 m does not.
TEST(Crossing, Table) {
  const CrossingCase cases[] = {
      {"northbound_counts_plus_one", pos(0, -10), pos(0, 10), +1},
      {"southbound_counts_minus_one", pos(0, 10), pos(0, -10), -1},
      {"ends_on_line_is_no_crossing", pos(0, -10), pos(0, 0), 0},
      {"starts_on_line_is_no_crossing", pos(0, 0), pos(0, 10), 0},
      {"within_margin_beyond_end_counts", pos(54.9, -10), pos(54.9, 10), +1},
      {"beyond_margin_does_not_count", pos(55.1, -10), pos(55.1, 10), 0},
      {"parallel_step_does_not_count", pos(-20, 5), pos(20, 5), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(crossing(kGate, c.p, c.q), c.expected) << c.name;
}

// Position is {lat, lon}, so these steps run north across a gate lying along the equator. Two
// halves of 150 m make exactly 300 m and count, while 300.01 m does not.
TEST(Crossing, StepOfExactly300MCountsAndLongerDoesNot) {
  // At the equator the projection of these steps is exact.
  const Gate equator = {0.0, -0.001, 0.0, 0.001};
  const double d = 150.0 / 110540.0;
  EXPECT_EQ(crossing(equator, {-d, 0.0}, {d, 0.0}), +1);
  const double e = 150.005 / 110540.0;
  EXPECT_EQ(crossing(equator, {-e, 0.0}, {e, 0.0}), 0);
}

// A zero-length gate throws only when a step is actually tested. A 400 m step is rejected by
// length first and returns 0.
TEST(Crossing, ZeroLengthGateIsADataError) {
  Gate g = {kLat, 0.0, kLat, 0.0};
  EXPECT_THROW(crossing(g, pos(0, -10), pos(0, 10)), core::DataError);
  EXPECT_EQ(crossing(g, pos(0, -200), pos(0, 200)), 0) << "too long a step is not tested";
}

// --- GateTimer -------------------------------------------------------------

core::Json gate_json(const Gate& g) { return core::Json::array({g[0], g[1], g[2], g[3]}); }

// Only position and aircraft are set, since GateTimer needs none of the validity fields.
Sample at_pos(Position p) {
  Sample s;
  s.set(Field::lat, p.lat).set(Field::lon, p.lon).set(Field::aircraft, "C172");
  return s;
}

struct GateTimerTest : ::testing::Test {
  fakes::ManualClock clock{500.0};
  detect_test::Recorder rec;
  GateTimer timer{rec.result_fn(), rec.event_fn(), clock.fn()};
  void at(double t, Position p) {
    clock.set(t);
    timer.feed(at_pos(p));
  }
};

// Second gate 1 km north of the first.
const Gate kFinish = {kLat + dlat(1000), dlon(-50), kLat + dlat(1000), dlon(50)};

// Configuring with equal values changes nothing. Laps 0 and null both mean one lap, so the first
// of them announces and the second stays silent. Disarming by passing all nulls is silent as well.
TEST_F(GateTimerTest, configure_announces_once_and_equal_values_change_nothing) {
  timer.configure(gate_json(kGate), gate_json(kFinish), 3);
  timer.configure(gate_json(kGate), gate_json(kFinish), 3);
  EXPECT_EQ(rec.messages,
            std::vector<std::string>({"计时赛已启用：穿过起点门开始，第 3 次通过终点门停表"}));
  timer.configure(gate_json(kGate), gate_json(kFinish), 0);
  timer.configure(gate_json(kGate), gate_json(kFinish), nullptr);
  EXPECT_EQ(rec.messages.back(), "计时赛已启用：穿过起点门开始，通过终点门停表");
  EXPECT_EQ(rec.messages.size(), 2u) << "laps 0 and null are both one lap";
  timer.configure(nullptr, nullptr, nullptr);
  EXPECT_EQ(rec.messages.size(), 2u) << "disarming is silent";
}

TEST_F(GateTimerTest, two_gates_three_laps) {
  timer.configure(gate_json(kGate), gate_json(kFinish), 3);
  at(500.0, pos(0, -10));
  at(500.5, pos(0, 10));  // start
  at(520.0, pos(0, 990));
  at(520.5, pos(0, 1010));  // lap 1 (northbound)
  at(540.0, pos(0, 1010));
  at(540.5, pos(0, 990));  // lap 2 (southbound counts for distinct gates)
  at(565.0, pos(0, 990));
  at(565.75, pos(0, 1010));  // finish
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["time_seconds"], 65.25);
  EXPECT_EQ(rec.results[0]["status"], "finished");
  EXPECT_EQ(rec.order, std::vector<std::string>({"计时赛已启用：穿过起点门开始，第 3 次通过终点门停表",
                                                 "已通过起点门，开始计时", "第 1/3 圈，用时 0:20.00",
                                                 "第 2/3 圈，用时 0:40.00", "result", "通过终点，用时 1:05.25"}));
}

// The same gate is used for start and finish. Only crossings in the start's direction count. For
// 2.0 s after a counted crossing, steps are not tested, so the +1 at 502.4 is lost. The wrong-way
// -1 at 503.0 starts no such wait. 505.5 is exactly 2.0 s after lap 1, so it is tested. The finish
// at 506.0 gives 506.0 - 500.5 = 5.5 s.
TEST_F(GateTimerTest, one_gate_wrong_direction_ignored_and_debounce) {
  timer.configure(gate_json(kGate), gate_json(kGate), 2);
  at(500.0, pos(0, -10));
  at(500.5, pos(0, 10));  // start, +1
  at(501.0, pos(0, -10));  // -1 within debounce: not tested at all
  at(502.4, pos(0, 10));   // +1 but 1.9 s after the start: lost
  at(503.0, pos(0, -10));  // -1: ignored, starts no debounce
  at(503.5, pos(0, 10));   // +1: lap 1
  EXPECT_EQ(rec.messages.back(), "第 1/2 圈，用时 0:03.00");
  at(505.5, pos(0, -10));  // exactly 2.0 s later: tested, wrong way
  at(506.0, pos(0, 10));   // finish
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["time_seconds"], 5.5);
}

// After a finish, the next start crossing counts at once, even southbound and only 0.5 s later.
TEST_F(GateTimerTest, after_finish_next_start_crossing_starts_at_once) {
  timer.configure(gate_json(kGate), gate_json(kGate), nullptr);
  at(500.0, pos(0, -10));
  at(500.5, pos(0, 10));
  at(503.0, pos(0, -10));
  at(503.5, pos(0, 10));  // finish
  ASSERT_EQ(rec.results.size(), 1u);
  at(504.0, pos(0, -10));  // start again, southbound, no debounce
  EXPECT_EQ(rec.messages.back(), "已通过起点门，开始计时");
}

// Before the start, abort adds nothing beyond the configure message. After the start, it announces
// the void.
TEST_F(GateTimerTest, abort_before_start_is_silent_and_after_start_says_so) {
  timer.configure(gate_json(kGate), gate_json(kFinish), nullptr);
  timer.abort();
  EXPECT_EQ(rec.messages.size(), 1u);
  at(500.0, pos(0, -10));
  at(500.5, pos(0, 10));
  timer.abort();
  EXPECT_EQ(rec.messages.back(), "本次计时已作废");
}

// The zero-length start gate passes configure. The error comes from the first tested step and
// names the start gate.
TEST_F(GateTimerTest, zero_length_gate_error_names_the_gate) {
  core::Json zero = core::Json::array({kLat, 0.0, kLat, 0.0});
  timer.configure(zero, gate_json(kFinish), nullptr);
  at(500.0, pos(0, -10));
  try {
    at(500.5, pos(0, 10));
    FAIL();
  } catch (const core::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("start gate"), std::string::npos) << e.what();
  }
}

// A three-number gate is accepted by configure and fails only when a step is tested.
TEST_F(GateTimerTest, gate_with_three_numbers_fails_at_feed) {
  timer.configure(core::Json::array({kLat, 0.0, kLat}), gate_json(kFinish), nullptr);
  at(500.0, pos(0, -10));
  EXPECT_THROW(at(500.5, pos(0, 10)), core::DataError);
}

// Unlike a bad gate length, a gate that is not a list, or a lap count given as text, is refused by
// configure itself.
TEST_F(GateTimerTest, configure_refuses_non_list_gate_and_text_laps) {
  EXPECT_THROW(timer.configure("abc", gate_json(kFinish), nullptr), core::DataError);
  EXPECT_THROW(timer.configure(gate_json(kGate), gate_json(kFinish), "3"), core::DataError);
}

}  // namespace
}  // namespace detect
