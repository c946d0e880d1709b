/*
 * Tests that RaceSupervision hands samples to its detectors only while the context reports
 * monitoring and an event. They check that results are tagged with the event id and, when present,
 * the course id and revision, and that a held landing is lost when the event goes away or a
 * failure is reported. FakeContext records results and log lines in one order list, so tests can
 * check which came first. A ManualClock sets the time of each sample, and fly_landing plays a
 * ground, climb, descent, touchdown sequence that ends in one posted landing.
 */
#include "app/race_supervision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fakes/manual_clock.h"

namespace app {
namespace {

using core::Json;
using telemetry::Field;
using telemetry::Sample;

struct FakeContext : SupervisionContext {
  bool logged_in = true;
  bool simulated = true;
  EventPair pair;
  std::vector<Json> results;
  std::vector<std::string> order;
  bool monitoring() const override { return logged_in; }
  bool mock() const override { return simulated; }
  EventPair event_pair() const override { return pair; }
  void post_result(Json r) override {
    results.push_back(r);
    order.push_back("result");
  }
  void post_log(std::string t) override { order.push_back(std::move(t)); }
  // Keeps the event and the gate configuration derived from it by server::gate_config together, as
  // the pair the supervision reads. The gate stays null when gate_config yields nothing.
  void set_event(Json e) {
    pair.event = std::make_shared<const Json>(e);
    auto g = server::gate_config(e);
    pair.gate = g ? std::make_shared<const server::GateConfig>(*g) : nullptr;
  }
};

Sample mock(bool on_ground, double vs = 0.0, double g = 1.0) {
  Sample s;
  s.set(Field::on_ground, on_ground).set(Field::vs_fpm, vs).set(Field::g_force, g);
  s.set(Field::lat, 31.19).set(Field::lon, 121.33).set(Field::aircraft, "模拟机型 C172");
  return s;
}

struct SupervisionTest : ::testing::Test {
  fakes::ManualClock clock{100.0};
  FakeContext ctx;
  RaceSupervision sup{ctx, clock.both()};
  void at(double t, const Sample& s) {
    clock.set(t);
    sup.on_sample(s);
  }
  // From t0 to t0+11.5: on the ground, airborne climbing at 800 fpm, descending at -200 fpm,
  // touchdown at 1.3 G, then one more second on the ground.
  void fly_landing(double t0) {
    at(t0, mock(true));
    at(t0 + 1, mock(false, 800));
    at(t0 + 10, mock(false, -200));
    at(t0 + 10.5, mock(true, 0, 1.3));
    at(t0 + 11.5, mock(true));
  }
};

TEST_F(SupervisionTest, landing_gets_event_id_only_without_course) {
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}});
  fly_landing(100);
  ASSERT_EQ(ctx.results.size(), 1u);
  EXPECT_EQ(ctx.results[0]["event_id"], 5);
  // Without a course in the event, no course_id member is added.
  EXPECT_FALSE(ctx.results[0].contains("course_id"));
}

TEST_F(SupervisionTest, landing_during_course_event_gets_course_members) {
  ctx.set_event({{"id", 5},
                 {"name", "n"},
                 {"mode_label", "m"},
                 {"course", {{"id", "c"}, {"revision", 2}, {"name", "C"}, {"laps", 1},
                             {"checkpoints", Json::array({{{"kind", "ConditionRacePoint"}, {"id", 1}, {"name", "A"},
                                                           {"condition", {{"value", true}}}}})}}}});
  fly_landing(100);
  ASSERT_EQ(ctx.results.size(), 1u);
  EXPECT_EQ(ctx.results[0]["course_id"], "c");
  EXPECT_EQ(ctx.results[0]["course_revision"], 2);
}

TEST_F(SupervisionTest, logged_out_or_no_event_never_reaches_a_detector) {
  ctx.logged_in = false;
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}});
  fly_landing(100);
  ctx.logged_in = true;
  // Clearing the event stops delivery just as logging out does; neither pass posts a result or a
  // log line.
  ctx.set_event(nullptr);
  fly_landing(200);
  EXPECT_TRUE(ctx.results.empty());
  EXPECT_TRUE(ctx.order.empty());
}

TEST_F(SupervisionTest, real_mode_needs_ready_samples) {
  ctx.simulated = false;
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}});
  fly_landing(100);  // mock samples are never ready
  EXPECT_TRUE(ctx.results.empty());
}

// The touchdown at 110 is held, waiting for later samples. Clearing the event in between drops it,
// and restoring the same event does not bring it back.
TEST_F(SupervisionTest, event_going_away_loses_held_landing) {
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}});
  at(100, mock(true));
  at(101, mock(false, 800));
  at(110, mock(true, 0, 1.3));  // held
  ctx.set_event(nullptr);
  at(110.5, mock(true));
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}});
  at(111.5, mock(true));
  EXPECT_TRUE(ctx.results.empty());
}

// Only name and used change while id stays 5, so the held landing survives and is posted at 111.
TEST_F(SupervisionTest, name_change_keeps_key_and_runs_go_on) {
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}, {"used", 1}});
  at(100, mock(true));
  at(101, mock(false, 800));
  at(110, mock(true, 0, 1.3));
  ctx.set_event({{"id", 5}, {"name", "renamed"}, {"mode_label", "m"}, {"used", 2}});
  at(111, mock(true));
  EXPECT_EQ(ctx.results.size(), 1u);
}

// Latitude moves from 31.1899 to 31.1901 across the start gate at 31.19, which starts the timer.
// The crash must then log the abort before posting the crash result.
TEST_F(SupervisionTest, crash_aborts_gate_timing_before_crash_result) {
  const Json gate = Json::array({31.19, 121.329, 31.19, 121.331});
  ctx.set_event({{"id", 9}, {"name", "n"}, {"mode_label", "m"}, {"mode", "time"}, {"start_gate", gate},
                 {"finish_gate", Json::array({31.2, 121.329, 31.2, 121.331})}});
  Sample a = mock(false, 0), b = mock(false, 0);
  a.set(Field::lat, 31.1899);
  b.set(Field::lat, 31.1901);
  at(100, a);
  at(100.05, b);  // start crossing
  Sample c = b;
  c.set(Field::crashed, true);
  at(101, c);
  at(101.5, c);
  ASSERT_EQ(ctx.results.size(), 1u);
  EXPECT_EQ(ctx.results[0]["status"], "crashed");
  auto it = std::find(ctx.order.begin(), ctx.order.end(), "本次计时已作废");
  auto res = std::find(ctx.order.begin(), ctx.order.end(), "result");
  ASSERT_NE(it, ctx.order.end());
  EXPECT_LT(it - ctx.order.begin(), res - ctx.order.begin());
}

TEST_F(SupervisionTest, unchanged_event_announces_timers_once) {
  ctx.set_event({{"id", 9}, {"name", "n"}, {"mode_label", "m"}, {"mode", "time"},
                 {"start_gate", Json::array({31.19, 121.329, 31.19, 121.331})},
                 {"finish_gate", Json::array({31.2, 121.329, 31.2, 121.331})}});
  // Fifty ground samples over 2.5 seconds with an unchanged event announce the time race only
  // once.
  for (int i = 0; i < 50; ++i) at(100 + i * 0.05, mock(true));
  EXPECT_EQ(std::count(ctx.order.begin(), ctx.order.end(), "计时赛已启用：穿过起点门开始，通过终点门停表"), 1);
}

// An event without an id throws DataError on every sample, not only the first.
TEST_F(SupervisionTest, event_without_id_raises_each_sample) {
  ctx.set_event({{"name", "n"}, {"mode_label", "m"}});
  EXPECT_THROW(at(100, mock(true)), core::DataError);
  EXPECT_THROW(at(100.05, mock(true)), core::DataError);
}

// on_failure replaces the detector, so the touchdown held since 110 is never posted.
TEST_F(SupervisionTest, failure_replaces_detector_and_loses_held_landing) {
  ctx.set_event({{"id", 5}, {"name", "n"}, {"mode_label", "m"}});
  at(100, mock(true));
  at(101, mock(false, 800));
  at(110, mock(true, 0, 1.3));
  sup.on_failure();
  at(115, mock(true));
  EXPECT_TRUE(ctx.results.empty());
}

}  // namespace
}  // namespace app
