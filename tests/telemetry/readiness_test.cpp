// telemetry_ready: which samples count as real, loaded flight data.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "telemetry/readiness.h"

namespace telemetry {
namespace {

// Passes every check; each case changes one field, so the verdict turns on that field alone.
Sample ready_sample() {
  Sample s;
  s.set(Field::crashed, false);
  s.set(Field::on_ground, false);
  s.set(Field::vs_fpm, -120.5);
  s.set(Field::g_force, 1.02);
  s.set(Field::lat, 31.19);
  s.set(Field::lon, 121.33);
  s.set(Field::aircraft, "C172");
  s.set(Field::alt_m, 300.0);
  s.set(Field::agl_m, 280.0);
  s.set(Field::pitch_deg, 2.0);
  s.set(Field::bank_deg, -1.0);
  s.set(Field::paused, false);
  s.set(Field::slew, false);
  s.set(Field::loading, false);
  s.set(Field::sim_rate, 1.0);
  s.set(Field::telemetry_source, FSX_SOURCE_NAME);
  return s;
}

struct ReadyCase {
  const char* name;
  // Mutates the ready sample; ready is the expected verdict.
  std::function<void(Sample&)> change;
  bool ready;
};

class Ready : public ::testing::TestWithParam<ReadyCase> {};

// NaN, infinity, wrong types and absent values must give false; an exception would fail the test.
TEST_P(Ready, decides_without_error) {
  Sample s = ready_sample();
  GetParam().change(s);
  EXPECT_EQ(telemetry_ready(s), GetParam().ready);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The cases fix the rules. The source must be the FSX name. loading may be absent but not true.
// The title needs one non-blank character, and the ideographic space counts as blank. sim_rate
// must be a positive number, not a flag. The other fields must be finite numbers, integers
// included. lat must lie within ±90 and lon within ±180, bounds included.
const ReadyCase kCases[] = {
    {"full_sample_is_ready", [](Sample&) {}, true},
    {"no_source_is_not_ready", [](Sample& s) { s.set(Field::telemetry_source, Value(Absent{})); }, false},
    {"other_source_is_not_ready", [](Sample& s) { s.set(Field::telemetry_source, "mock"); }, false},
    {"loading_absent_passes", [](Sample& s) { s.set(Field::loading, Value(Absent{})); }, true},
    {"loading_true_is_not_ready", [](Sample& s) { s.set(Field::loading, true); }, false},
    {"title_absent_is_not_ready", [](Sample& s) { s.set(Field::aircraft, Value(Absent{})); }, false},
    {"title_empty_is_not_ready", [](Sample& s) { s.set(Field::aircraft, ""); }, false},
    {"title_of_spaces_is_not_ready", [](Sample& s) { s.set(Field::aircraft, " \t \n"); }, false},
    {"title_of_ideographic_spaces_is_not_ready", [](Sample& s) { s.set(Field::aircraft, "\u3000\u3000"); }, false},
    {"title_of_one_visible_character_passes", [](Sample& s) { s.set(Field::aircraft, "\u3000中 "); }, true},
    {"rate_0_is_not_ready", [](Sample& s) { s.set(Field::sim_rate, 0.0); }, false},
    {"rate_absent_is_not_ready", [](Sample& s) { s.set(Field::sim_rate, Value(Absent{})); }, false},
    {"rate_1_256_passes", [](Sample& s) { s.set(Field::sim_rate, 1.0 / 256); }, true},
    {"rate_as_flag_is_not_ready", [](Sample& s) { s.set(Field::sim_rate, true); }, false},
    {"vs_as_flag_is_not_ready", [](Sample& s) { s.set(Field::vs_fpm, true); }, false},
    {"vs_as_integer_passes", [](Sample& s) { s.set(Field::vs_fpm, 800); }, true},
    {"agl_nan_is_not_ready", [](Sample& s) { s.set(Field::agl_m, NaN); }, false},
    {"g_infinite_is_not_ready", [](Sample& s) { s.set(Field::g_force, INF); }, false},
    {"pitch_absent_is_not_ready", [](Sample& s) { s.set(Field::pitch_deg, Value(Absent{})); }, false},
    {"bank_null_is_not_ready", [](Sample& s) { s.set(Field::bank_deg, Value(Null{})); }, false},
    {"alt_as_text_is_not_ready", [](Sample& s) { s.set(Field::alt_m, "300"); }, false},
    {"lat_90_passes", [](Sample& s) { s.set(Field::lat, 90.0); }, true},
    {"lat_minus_90_passes", [](Sample& s) { s.set(Field::lat, -90.0); }, true},
    {"lat_90_0000001_is_not_ready", [](Sample& s) { s.set(Field::lat, 90.0000001); }, false},
    {"lon_180_passes", [](Sample& s) { s.set(Field::lon, 180.0); }, true},
    {"lon_minus_180_passes", [](Sample& s) { s.set(Field::lon, -180.0); }, true},
    {"lon_beyond_180_is_not_ready", [](Sample& s) { s.set(Field::lon, -180.0000001); }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Ready, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A default sample lacks every field and is not ready.
TEST(Ready, empty_sample_is_not_ready) { EXPECT_FALSE(telemetry_ready(Sample{})); }

}  // namespace
}  // namespace telemetry
