/*
 * Tests the checkpoint rules in detect. These cover bank interpolation across ±180, condition
 * expressions evaluated on a course sample, projecting a sample into a checkpoint's forward/right
 * frame, and altitude above a reference. They also cover the passing test for gate, pylon,
 * condition and volume checkpoints between two consecutive samples, the validity check on raw
 * telemetry samples, and CourseSample's conversion to and from JSON. Helpers build samples at
 * metre offsets from latitude 0, longitude 0, and checkpoints whose default fields each case
 * overrides.
 */
#include "detect/checkpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace detect {
namespace {

using telemetry::Field;

// Fields go in the order lat, lon, alt_m, agl_m, pitch, bank. The defaults give 100 m altitude,
// 100 m above ground, level attitude and a set time of 1.0.
CourseSample at(double lat, double lon, double alt_m = 100, double agl_m = 100, double pitch = 0, double bank = 0,
                double t = 1.0) {
  CourseSample s;
  s.fields = {CourseNumber::of(lat), CourseNumber::of(lon),   CourseNumber::of(alt_m),
              CourseNumber::of(agl_m), CourseNumber::of(pitch), CourseNumber::of(bank)};
  s.t = CourseNumber::of(t);
  s.has_t = true;
  return s;
}

// Metres north of the reference latitude 0 as degrees (at latitude 0 the
// projection is exact: 110540 m per degree north, 111320 m per degree east).
double north(double m) { return m / 110540.0; }
double east(double m) { return m / 111320.0; }

// A condition that always holds, so the plane and volume tables test geometry alone.
const Json kTrue = Json::parse(R"({"value": true})");

// A gate at the origin facing north, 40 m wide (±20 m) and 100 m high above a reference of
// altitude 0. Keys in extra replace the defaults.
Json gate(Json extra = Json::object()) {
  Json g = {{"kind", "GateRacePoint"}, {"id", 7},        {"name", "G"},   {"condition", kTrue},
            {"lat", 0.0},              {"lon", 0.0},     {"heading", 0},  {"alt_m", 0.0},
            {"agl", false},            {"Width", 40.0},  {"Height", 100.0}};
  for (auto& [k, v] : extra.items()) g[k] = v;
  return g;
}

// A pylon at the origin facing north, with IgnoreDistance 25 and PenaltyHeight 200, and no
// InsideDirection unless a case adds one.
Json pylon(Json extra = Json::object()) {
  Json p = {{"kind", "PylonRacePoint"}, {"id", "P1"},   {"name", "P"},          {"condition", kTrue},
            {"lat", 0.0},               {"lon", 0.0},   {"heading", 0},         {"alt_m", 0.0},
            {"agl", false},             {"IgnoreDistance", 25.0}, {"PenaltyHeight", 200.0}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// --- bank interpolation --------------------------------------------------

struct BankCase {
  const char* name;
  double from, to, t, expected;
};
// Interpolation takes the short way across ±180. From 170 to -170 the step is +20, so halfway
// gives 180, reported as -180. From 179 to -179 a quarter of the +2 step gives 179.5. From 90 to
// -90 the difference is taken as -180, so halfway gives 0.
const BankCase kBankCases[] = {
    {"across_180_meets_at_minus_180", 170, -170, 0.5, -180},
    {"across_180_quarter_way_gives_179_5", 179, -179, 0.25, 179.5},
    {"plain_interval_gives_midpoint", 10, 20, 0.5, 15},
    {"opposite_angles_take_minus_180_difference", 90, -90, 0.5, 0},
};

TEST(InterpolateBank, Table) {
  for (const auto& c : kBankCases) EXPECT_DOUBLE_EQ(interpolate_bank(c.from, c.to, c.t), c.expected) << c.name;
}

// --- condition -----------------------------------------------------------

struct ConditionCase {
  const char* name;
  const char* expr;
  bool holds;
};
const ConditionCase kConditionCases[] = {
    {"and_with_empty_args_holds", R"({"op": "and", "args": []})", true},
    {"or_with_empty_args_fails", R"({"op": "or", "args": []})", false},
    {"agl_ft_of_152_4_m_is_500", R"({"op": "eq", "args": [{"field": "agl_ft"}, {"value": 500}]})", true},
    {"ge_500_ft_and_pitch_le_10_holds",
     R"({"op": "and", "args": [{"op": "ge", "args": [{"field": "agl_ft"}, {"value": 500}]},
                                {"op": "le", "args": [{"field": "pitch_deg"}, {"value": 10}]}]})",
     true},
    {"lt_is_strict", R"({"op": "lt", "args": [{"field": "pitch_deg"}, {"value": 10}]})", false},
    {"gt_is_strict", R"({"op": "gt", "args": [{"field": "pitch_deg"}, {"value": 10}]})", false},
    {"flag_true_compares_as_one", R"({"op": "eq", "args": [{"value": true}, {"value": 1}]})", true},
    {"flag_false_compares_as_zero", R"({"op": "lt", "args": [{"value": false}, {"value": 0.5}]})", true},
    {"nonzero_number_holds", R"({"value": 3})", true},
    {"zero_number_fails", R"({"value": 0})", false},
    {"field_takes_precedence_over_value", R"({"field": "bank_deg", "value": 1})", false},
    {"t_visible_to_later_sample", R"({"op": "ge", "args": [{"field": "t"}, {"value": 4.5}]})", true},
};

TEST(Condition, Table) {
  // Altitude 300 m, height above ground 152.4 m, pitch 10, bank 0, t 4.5.
  CourseSample s = at(0, 0, 300, 152.4, 10, 0, 4.5);
  for (const auto& c : kConditionCases) EXPECT_EQ(condition(Json::parse(c.expr), s).holds(), c.holds) << c.name;
}

struct ConditionErrorCase {
  const char* name;
  const char* expr;
  const char* message_part;
};
// Each error must name its fault in the message. The "or" case shows that later arguments are
// still checked after the result is already decided.
const ConditionErrorCase kConditionErrors[] = {
    {"unknown_operator_is_named", R"({"op": "ne", "args": [{"value": 1}, {"value": 2}]})", "\"ne\""},
    {"comparison_with_three_args", R"({"op": "lt", "args": [{"value": 1}, {"value": 2}, {"value": 3}]})", "two"},
    {"node_without_op", R"({"args": []})", "'op'"},
    {"node_without_args", R"({"op": "and"})", "'args'"},
    {"unknown_field_is_named", R"({"field": "vs_fpm"})", "vs_fpm"},
    {"text_value_is_refused", R"({"value": "high"})", "neither a number nor a flag"},
    {"error_in_later_arg_of_decided_or", R"({"op": "or", "args": [{"value": true}, {"field": "nope"}]})", "nope"},
};

// A case that does not throw core::DataError is reported as a failure under its name.
TEST(Condition, ErrorsNameTheFault) {
  CourseSample s = at(0, 0);
  for (const auto& c : kConditionErrors) {
    try {
      condition(Json::parse(c.expr), s);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const core::DataError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// 5000 nested "and" nodes must raise a data error, not overflow the stack.
TEST(Condition, DeepNestingIsADataErrorNotACrash) {
  Json expr = {{"value", true}};
  for (int i = 0; i < 5000; ++i) expr = Json{{"op", "and"}, {"args", Json::array({std::move(expr)})}};
  EXPECT_THROW(condition(expr, at(0, 0)), core::DataError);
  // nlohmann destroys deep trees iteratively, so dropping `expr` is safe.
}

TEST(Condition, SixtyFourLevelsAreEvaluated) {
  Json expr = {{"value", true}};
  // Counting the leaf, this builds exactly MAX_CONDITION_DEPTH levels, which must still be
  // evaluated. One more wrapper goes over the limit and throws.
  for (int i = 1; i < MAX_CONDITION_DEPTH; ++i) expr = Json{{"op", "and"}, {"args", Json::array({expr})}};
  EXPECT_TRUE(condition(expr, at(0, 0)).holds());
  expr = Json{{"op", "and"}, {"args", Json::array({expr})}};
  EXPECT_THROW(condition(expr, at(0, 0)), core::DataError);
}

// --- local and altitude ----------------------------------------------------

TEST(Local, HeadingZeroForwardIsNorthRightIsEast) {
  // At heading 0 forward is north and right is east, so a point 100 m north and 50 m east gives
  // (100, 50).
  Json p = {{"lat", 0.0}, {"lon", 0.0}, {"heading", 0}};
  Local l = local(p, at(north(100), east(50)));
  EXPECT_NEAR(l.forward, 100, 1e-9);
  EXPECT_NEAR(l.right, 50, 1e-9);
}

TEST(Local, HeadingNinetyForwardIsEastRightIsSouth) {
  // At heading 90 forward is east and right is south, so the same point gives forward 50 and right
  // -100.
  Json p = {{"lat", 0.0}, {"lon", 0.0}, {"heading", 90}};
  Local l = local(p, at(north(100), east(50)));
  EXPECT_NEAR(l.forward, 50, 1e-9);
  EXPECT_NEAR(l.right, -100, 1e-9);
}

TEST(Altitude, AglFlagChoosesHeightAboveGround) {
  // With agl true the reference is the height above ground, 120 - 20 = 100. Otherwise it is the
  // altitude, 300 - 20 = 280.
  CourseSample s = at(0, 0, 300, 120);
  EXPECT_DOUBLE_EQ(altitude(Json{{"agl", true}, {"alt_m", 20}}, s), 100);
  EXPECT_DOUBLE_EQ(altitude(Json{{"agl", false}, {"alt_m", 20}}, s), 280);
}

// --- passing: planes -------------------------------------------------------

struct PlaneCase {
  const char* name;
  Json checkpoint;
  // f0 and f1 give the motion along the checkpoint's forward axis. right_m and alt_m stay the same
  // for both samples.
  double f0, f1;  // metres forward of the plane, a then b
  double right_m, alt_m;
  bool passes;
};

TEST(Passing, GateAndPylonTable) {
  // A pass needs the first sample strictly behind the plane and the second at or ahead of it. Gate
  // limits of ±Width/2 and 0 to Height are inclusive. A pylon passes only on its inside side:
  // right by default or when InsideDirection is false or 0, left for 1 or null, with 0 m counting
  // as neither side. 20 m passes while 30 m fails with IgnoreDistance 25, and 200.5 m is above
  // PenaltyHeight.
  const PlaneCase cases[] = {
      {"gate_straight_through_centre_passes", gate(), -10, 10, 0, 50, true},
      {"gate_b_exactly_on_plane_passes", gate(), -10, 0, 0, 50, true},
      {"gate_a_exactly_on_plane_fails", gate(), 0, 10, 0, 50, false},
      {"gate_against_heading_fails", gate(), 10, -10, 0, 50, false},
      {"gate_right_at_half_width_passes", gate(), -10, 10, 20, 50, true},
      {"gate_left_at_half_width_passes", gate(), -10, 10, -20, 50, true},
      {"gate_beyond_half_width_fails", gate(), -10, 10, 20.01, 50, false},
      {"gate_height_zero_passes", gate(), -10, 10, 0, 0, true},
      {"gate_height_equal_to_Height_passes", gate(), -10, 10, 0, 100, true},
      {"gate_above_Height_fails", gate(), -10, 10, 0, 100.01, false},
      {"gate_below_reference_fails", gate(), -10, 10, 0, -0.01, false},
      {"pylon_default_side_right_passes", pylon(), -10, 10, 20, 50, true},
      {"pylon_default_side_left_fails", pylon(), -10, 10, -20, 50, false},
      {"pylon_right_exactly_zero_fails", pylon(), -10, 10, 0, 50, false},
      {"pylon_inside_1_left_20_passes", pylon({{"InsideDirection", 1}}), -10, 10, -20, 50, true},
      {"pylon_inside_1_left_30_fails", pylon({{"InsideDirection", 1}}), -10, 10, -30, 50, false},
      {"pylon_inside_null_means_left", pylon({{"InsideDirection", nullptr}}), -10, 10, -20, 50, true},
      {"pylon_inside_false_means_right", pylon({{"InsideDirection", false}}), -10, 10, 20, 50, true},
      {"pylon_inside_0_means_right", pylon({{"InsideDirection", 0}}), -10, 10, -20, 50, false},
      {"pylon_above_PenaltyHeight_fails", pylon(), -10, 10, 20, 200.5, false},
  };
  for (const auto& c : cases) {
    // With heading 0, north offsets move along forward and east offsets along right.
    CourseSample a = at(north(c.f0), east(c.right_m), c.alt_m);
    CourseSample b = at(north(c.f1), east(c.right_m), c.alt_m);
    EXPECT_EQ(passing(c.checkpoint, a, b), c.passes) << c.name;
  }
}

// The step from -5 to 15 crosses the plane a quarter of the way along, where the altitude is 25 m.
// The height limit 24 fails and 25 passes. The condition alt_m < 25.5 holds only for that crossing
// value, not for the second sample's 100.
TEST(Passing, GateUsesInterpolatedCrossingSampleForHeightAndCondition) {
  // From 0 m to 100 m altitude over a step whose crossing lies a quarter of
  // the way: the crossing is at 25 m.
  Json g = gate({{"condition", Json::parse(R"({"op": "lt", "args": [{"field": "alt_m"}, {"value": 25.5}]})")},
                 {"Height", 24.0}});
  EXPECT_FALSE(passing(g, at(north(-5), 0, 0), at(north(15), 0, 100)));
  g["Height"] = 25.0;
  EXPECT_TRUE(passing(g, at(north(-5), 0, 0), at(north(15), 0, 100)));
}

// A gate condition that reads t is refused with a data error naming both checkpoint 7 and 't'.
TEST(Passing, GateConditionOnTIsADataError) {
  Json g = gate({{"condition", Json::parse(R"({"op": "ge", "args": [{"field": "t"}, {"value": 0}]})")}});
  try {
    passing(g, at(north(-5), 0), at(north(5), 0));
    FAIL() << "no error";
  } catch (const core::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("checkpoint 7"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("'t'"), std::string::npos) << e.what();
  }
}

// A condition point checks its condition against the sample time 1.0 from at(), so ge 1.0 holds.
TEST(Passing, ConditionOnTWorksForConditionPoint) {
  Json c = {{"kind", "ConditionRacePoint"}, {"id", 1}, {"name", "C"},
            {"condition", Json::parse(R"({"op": "ge", "args": [{"field": "t"}, {"value": 1.0}]})")}};
  EXPECT_TRUE(passing(c, at(0, 0), at(0, 0)));
}

// Width is read only once a crossing is found. Moving from 5 to 15 m never crosses, so no error is
// raised, while a real crossing reports the missing 'Width'.
TEST(Passing, GateWidthNotReadWhenPlaneNotCrossed) {
  Json g = gate();
  g.erase("Width");
  EXPECT_FALSE(passing(g, at(north(5), 0), at(north(15), 0)));
  try {
    passing(g, at(north(-5), 0), at(north(5), 0));
    FAIL() << "no error";
  } catch (const core::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("'Width'"), std::string::npos) << e.what();
  }
}

// An unrecognised kind is not an error and simply never passes, while a checkpoint with no kind at
// all raises a data error.
TEST(Passing, UnknownKindNeverPasses) {
  Json c = {{"kind", "TimerRacePoint"}, {"id", 1}, {"condition", kTrue}};
  EXPECT_FALSE(passing(c, at(0, 0), at(0, 0)));
}

TEST(Passing, MissingKindIsADataError) {
  EXPECT_THROW(passing(Json{{"id", 3}}, at(0, 0), at(0, 0)), core::DataError);
}

// --- passing: volumes --------------------------------------------------------

Json area(const char* name, double lat, double lon) {
  // A box centred on the given point, heading north, with its reference at ground level: 100 m
  // long (±50), 20 m wide (±10) and 30 m high.
  return {{"name", name}, {"lat", lat},     {"lon", lon},     {"heading", 0},
          {"alt_m", 0.0}, {"agl", true},    {"Length", 100.0}, {"Width", 20.0}, {"Height", 30.0}};
}

// Only the second sample is tested against the areas, and only areas named GOOD_AREA_NAME count.
// With the area centred 500 m north, 550 m, 10 m east and 30 m high all pass because the limits
// are inclusive, while 550.01 m fails. Every area's name is read, but other fields are read only
// for areas that count.
TEST(Passing, VolumeTable) {
  Json v = {{"kind", "VolumeRacePoint"}, {"id", 9}, {"name", "V"}, {"condition", kTrue},
            {"areas", Json::array({area("Area_Other", 0, 0), area(GOOD_AREA_NAME, north(500), 0)})}};
  EXPECT_FALSE(passing(v, at(0, 0), at(0, 0, 100, 10))) << "inside_other_named_area_fails";
  EXPECT_TRUE(passing(v, at(0, 0), at(north(500), 0, 100, 10))) << "inside_good_area_passes";
  EXPECT_TRUE(passing(v, at(0, 0), at(north(550), east(10), 100, 30))) << "bounds_inclusive";
  EXPECT_FALSE(passing(v, at(0, 0), at(north(550.01), 0, 100, 10))) << "beyond_length_fails";
  v["areas"].push_back(area(GOOD_AREA_NAME, north(-500), 0));
  EXPECT_TRUE(passing(v, at(0, 0), at(north(-500), 0, 100, 10))) << "either_good_area_is_enough";
  Json bad = v;
  bad["areas"][0].erase("name");
  EXPECT_THROW(passing(bad, at(0, 0), at(north(500), 0, 100, 10)), core::DataError) << "name_read_for_every_area";
  Json other_incomplete = v;
  other_incomplete["areas"][0] = {{"name", "Area_Other"}};
  EXPECT_TRUE(passing(other_incomplete, at(0, 0), at(north(500), 0, 100, 10))) << "skipped_area_fields_not_read";
}

// --- valid_sample ------------------------------------------------------------

telemetry::Sample real(double lat, double lon, double pitch = 0, double bank = 0) {
  // A sample that meets every limit and carries a source text. Cases change one field from here.
  telemetry::Sample s;
  s.set(Field::lat, lat).set(Field::lon, lon).set(Field::alt_m, 100.0).set(Field::agl_m, 50.0);
  s.set(Field::pitch_deg, pitch).set(Field::bank_deg, bank).set(Field::telemetry_source, "fsx-fsuipc4");
  return s;
}

TEST(ValidSample, Table) {
  // Latitude ±90, longitude ±180 and pitch and bank ±180 pass with inclusive limits. A missing
  // source, NaN or a flag in a number field fails, while an integer counts as a number.
  EXPECT_TRUE(valid_sample(real(90, -180))) << "lat_90_lon_minus_180_pass";
  EXPECT_TRUE(valid_sample(real(-90, 180, -180, 180))) << "all_bounds_inclusive";
  EXPECT_FALSE(valid_sample(real(0, 0, 0, 180.0001))) << "bank_180_0001_fails";
  EXPECT_FALSE(valid_sample(real(90.0000001, 0))) << "lat_beyond_90_fails";
  telemetry::Sample no_source = real(0, 0);
  no_source.set(Field::telemetry_source, telemetry::Value(telemetry::Absent{}));
  EXPECT_FALSE(valid_sample(no_source)) << "no_source_fails";
  telemetry::Sample nan = real(0, 0);
  nan.set(Field::agl_m, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(valid_sample(nan)) << "nan_fails";
  telemetry::Sample flag = real(0, 0);
  flag.set(Field::alt_m, true);
  EXPECT_FALSE(valid_sample(flag)) << "flag_is_no_number";
  telemetry::Sample integer = real(0, 0);
  integer.set(Field::alt_m, 100);
  EXPECT_TRUE(valid_sample(integer)) << "integer_counts_as_number";
}

// --- course sample -----------------------------------------------------------

TEST(CourseSample, KeepsIntegersAndRoundTripsThroughJson) {
  // alt_m is set as the integer 300, so the conversion must keep it an integer while lat stays a
  // float.
  telemetry::Sample s = real(51.5, -0.1);
  s.set(Field::alt_m, 300);
  CourseSample c = CourseSample::from_sample(s);
  c.t = CourseNumber::of_integer(0);
  c.has_t = true;
  Json j = c.to_json();
  // Dumping and parsing again must give the same text, so integer and float kinds survive a trip
  // through JSON text.
  EXPECT_EQ(core::Json::parse(j.dump()).dump(), j.dump());
  EXPECT_TRUE(j["alt_m"].is_number_integer());
  EXPECT_TRUE(j["lat"].is_number_float());
  EXPECT_TRUE(j["t"].is_number_integer());
  // to_json writes keys in a fixed order, with t last.
  EXPECT_EQ(std::vector<std::string>({"lat", "lon", "alt_m", "agl_m", "pitch_deg", "bank_deg", "t"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : j.items()) keys.push_back(k);
              return keys;
            }());
  CourseSample back = CourseSample::from_json(j);
  EXPECT_EQ(back.to_json(), j);
}

// from_json names a missing field in its error; here only lat is given and 'lon' is reported.
TEST(CourseSample, FromJsonNamesMissingField) {
  try {
    CourseSample::from_json(Json{{"lat", 1.0}});
    FAIL();
  } catch (const core::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("'lon'"), std::string::npos);
  }
}

}  // namespace
}  // namespace detect
