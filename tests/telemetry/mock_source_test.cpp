// The simulated source at the exact instants of its 30-second cycle, with an
// injected wall clock and a recording random source.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "fakes/manual_clock.h"
#include "telemetry/mock_source.h"
#include "telemetry/readiness.h"

namespace telemetry {
namespace {

// Returns lo + fraction * (hi - lo) and records every draw.
struct RecordingUniform {
  // Places each draw inside [lo, hi]: 0.5 gives the midpoint and 1.0 gives hi.
  double fraction = 0.5;
  std::vector<std::pair<double, double>> draws;
  MockSource::Uniform fn() {
    // The lambda captures this, so the RecordingUniform must outlive any source using it.
    return [this](double lo, double hi) {
      draws.emplace_back(lo, hi);
      return lo + fraction * (hi - lo);
    };
  }
};

struct Fixture {
  fakes::ManualClock clock{0.0};
  RecordingUniform uniform;
  // Members are built in declaration order, so clock and uniform exist when this constructor takes
  // t0 and draws vs_land.
  MockSource source{clock.fn(), uniform.fn()};
};

TEST(MockSource, creation_takes_t0_and_draws_vs_land) {
  fakes::ManualClock clock(1234.5);
  RecordingUniform u;
  u.fraction = 0.25;
  MockSource m(clock.fn(), u.fn());
  EXPECT_EQ(m.t0(), 1234.5);
  // With lo 40 and hi 400, fraction 0.25 gives -(40 + 0.25 * 360) = -130.
  EXPECT_EQ(m.vs_land(), -(40.0 + 0.25 * 360.0));
  ASSERT_EQ(u.draws.size(), 1u);
  EXPECT_EQ(u.draws[0], std::make_pair(40.0, 400.0));
}

struct InstantCase {
  const char* name;
  double t;
  bool on_ground;
  // Absent stands for the drawn vs_land, which is known only once the fixture exists.
  Value vs_fpm;  // Absent: vs_land
  bool landing_peak;
};

class MockCycle : public ::testing::TestWithParam<InstantCase> {};

TEST_P(MockCycle, gives_the_cycle_values) {
  Fixture f;
  // fraction 0.5 gives noise 0.5 * 0.05 = 0.025 and vs_land -(40 + 0.5 * 360) = -220.
  f.uniform.fraction = 0.5;  // noise 0.025; vs_land -220
  const double vs_land = f.source.vs_land();
  f.clock.set(GetParam().t);
  SamplePtr s = f.source.read();
  EXPECT_EQ(s->get(Field::on_ground), Value(GetParam().on_ground));
  Value expected_vs = std::holds_alternative<Absent>(GetParam().vs_fpm) ? Value(vs_land) : GetParam().vs_fpm;
  EXPECT_EQ(s->get(Field::vs_fpm), expected_vs);
  const double g = *s->number(Field::g_force);
  // At the touchdown peak g is 1 + |vs_land| / 400, here 1 + 220 / 400 = 1.55; at other times it
  // is 1 plus the noise.
  if (GetParam().landing_peak) EXPECT_EQ(g, 1.0 + std::fabs(vs_land) / 400.0);
  else EXPECT_EQ(g, 1.0 + 0.025);
}

const InstantCase kInstants[] = {
    {"t_0_5_on_ground", 0.5, true, Value(std::int64_t{0}), false},
    {"t_3_0_still_on_ground", 3.0, true, Value(std::int64_t{0}), false},
    {"t_3_05_climbs_800", 3.05, false, Value(std::int64_t{800}), false},
    {"t_7_99_climbs_800", 7.99, false, Value(std::int64_t{800}), false},
    {"t_8_0_level", 8.0, false, Value(std::int64_t{0}), false},
    {"t_15_0_level", 15.0, false, Value(std::int64_t{0}), false},
    {"t_15_01_descends_at_vs_land", 15.01, false, Value(Absent{}), false},
    {"t_19_99_descends_at_vs_land", 19.99, false, Value(Absent{}), false},
    {"t_20_0_touchdown_peak", 20.0, true, Value(std::int64_t{0}), true},
    {"t_20_29_peak_still", 20.29, true, Value(std::int64_t{0}), true},
    {"t_20_3_noise_only", 20.3, true, Value(std::int64_t{0}), false},
    {"t_29_9_on_ground", 29.9, true, Value(std::int64_t{0}), false},
    {"t_33_05_next_cycle_climbs", 33.05, false, Value(std::int64_t{800}), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MockCycle, ::testing::ValuesIn(kInstants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MockSource, sets_exactly_six_fields_in_order) {
  Fixture f;
  f.clock.set(10.0);
  // At 10 s the aircraft is level, so vs is 0 and g is 1.025; the JSON holds only these six
  // fields, in field order.
  EXPECT_EQ(f.source.read()->to_json().dump(),
            "{\"on_ground\":false,\"vs_fpm\":0,\"g_force\":1.025,\"lat\":31.19,\"lon\":121.33,"
            "\"aircraft\":\"模拟机型 C172\"}");
}

TEST(MockSource, first_tenth_of_a_cycle_draws_vs_land_before_the_noise) {
  Fixture f;
  f.uniform.draws.clear();
  f.uniform.fraction = 1.0;
  f.clock.set(30.05);
  f.source.read();
  ASSERT_EQ(f.uniform.draws.size(), 2u);
  EXPECT_EQ(f.uniform.draws[0], std::make_pair(40.0, 400.0));
  EXPECT_EQ(f.uniform.draws[1], std::make_pair(0.0, 0.05));
  EXPECT_EQ(f.source.vs_land(), -400.0);
}

// At 0.1 s into the cycle there is no redraw, and only the noise is drawn.
TEST(MockSource, no_draw_of_vs_land_after_the_first_tenth) {
  Fixture f;
  f.uniform.draws.clear();
  f.clock.set(0.1);
  f.source.read();
  ASSERT_EQ(f.uniform.draws.size(), 1u);
  EXPECT_EQ(f.uniform.draws[0], std::make_pair(0.0, 0.05));
}

TEST(MockSource, clock_set_back_still_gives_a_time_within_the_cycle) {
  fakes::ManualClock clock(100.0);
  RecordingUniform u;
  MockSource m(clock.fn(), u.fn());
  // Times before t0 wrap into the cycle: 75 - 100 = -25 lands 5 s into a cycle, in the climb.
  clock.set(100.0 - 25.0);  // 25 s back: 5 s into a cycle
  SamplePtr s = m.read();
  EXPECT_EQ(s->get(Field::vs_fpm), Value(std::int64_t{800}));
  clock.set(100.0 - 1e-12);  // just before t0: the end of a cycle, on the ground
  EXPECT_EQ(m.read()->get(Field::on_ground), Value(true));
}

// The mock sets no telemetry_source, as the six-field JSON above shows, so its samples fail
// readiness at every phase.
TEST(MockSource, samples_are_never_ready) {
  Fixture f;
  for (double t : {0.0, 5.0, 10.0, 17.0, 20.1, 25.0}) {
    f.clock.set(t);
    EXPECT_FALSE(telemetry_ready(*f.source.read())) << t;
  }
}

}  // namespace
}  // namespace telemetry
