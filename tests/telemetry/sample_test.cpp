// The Telemetry sample: absent and present fields, flags against numbers,
// JSON in field order.

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json_text.h"
#include "telemetry/sample.h"

namespace telemetry {
namespace {

// Enum order is JSON order; field_name and field_by_name must be inverses over all FIELD_COUNT
// fields, and an unknown name gives nullopt.
TEST(Sample, field_names_in_order) {
  const char* names[] = {"crashed", "on_ground", "vs_fpm",    "g_force",  "lat",    "lon",
                         "aircraft", "alt_m",   "agl_m",     "pitch_deg", "bank_deg", "paused",
                         "slew",    "loading",  "sim_rate",  "telemetry_source"};
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    EXPECT_EQ(field_name(static_cast<Field>(i)), names[i]);
    EXPECT_EQ(field_by_name(names[i]), static_cast<Field>(i));
  }
  EXPECT_EQ(field_by_name("speed"), std::nullopt);
}

// Reading an absent field gives false, nullopt or nullptr; only the require_ accessors throw
// DataError.
TEST(Sample, absent_field_is_false_no_number_and_no_text) {
  Sample s;
  EXPECT_FALSE(s.has(Field::lat));
  EXPECT_FALSE(s.flag(Field::paused));
  EXPECT_EQ(s.number(Field::lat), std::nullopt);
  EXPECT_EQ(s.text(Field::aircraft), nullptr);
  EXPECT_THROW(s.require_number(Field::lat), core::DataError);
  EXPECT_THROW(s.require_text(Field::aircraft), core::DataError);
}

// A boolean is not a number, even in a numeric field, but flag reads it.
TEST(Sample, flag_is_no_number) {
  Sample s;
  s.set(Field::vs_fpm, true);
  EXPECT_EQ(s.number(Field::vs_fpm), std::nullopt);
  EXPECT_THROW(s.require_number(Field::vs_fpm), core::DataError);
  EXPECT_TRUE(s.flag(Field::vs_fpm));
}

TEST(Sample, integers_and_floats_are_numbers_and_stay_what_they_are_in_json) {
  Sample s;
  s.set(Field::vs_fpm, 800);
  s.set(Field::g_force, 1.0);
  EXPECT_EQ(s.number(Field::vs_fpm), 800.0);
  // 800 stays an integer and 1.0 keeps its decimal point in the JSON line.
  EXPECT_EQ(core::to_line(s.to_json()), "{\"vs_fpm\": 800, \"g_force\": 1.0}");
}

// flag follows truthiness: 0, empty text and null are false, and 2 is true.
TEST(Sample, flag_truth_of_other_values) {
  Sample s;
  s.set(Field::paused, 0);
  s.set(Field::slew, 2);
  s.set(Field::loading, "");
  s.set(Field::crashed, Value(Null{}));
  EXPECT_FALSE(s.flag(Field::paused));
  EXPECT_TRUE(s.flag(Field::slew));
  EXPECT_FALSE(s.flag(Field::loading));
  EXPECT_FALSE(s.flag(Field::crashed));
}

// Any key order and null values are accepted on input; output is in field order, and a round trip
// gives an equal sample.
TEST(Sample, json_round_trip_keeps_field_order_whatever_the_input_order) {
  auto j = core::Json::parse(R"({"telemetry_source": "fsx-fsuipc4", "lat": 1.5, "crashed": null, "aircraft": "C"})");
  Sample s = Sample::from_json(j);
  EXPECT_EQ(core::to_line(s.to_json()),
            "{\"crashed\": null, \"lat\": 1.5, \"aircraft\": \"C\", \"telemetry_source\": \"fsx-fsuipc4\"}");
  EXPECT_EQ(Sample::from_json(s.to_json()), s);
}

// A non-object, an unknown key, and an array or object as a value each raise InputError.
TEST(Sample, from_json_rejects_what_is_no_sample) {
  EXPECT_THROW(Sample::from_json(core::Json::parse("[1]")), core::InputError);
  EXPECT_THROW(Sample::from_json(core::Json::parse(R"({"speed": 1})")), core::InputError);
  EXPECT_THROW(Sample::from_json(core::Json::parse(R"({"lat": [1]})")), core::InputError);
  EXPECT_THROW(Sample::from_json(core::Json::parse(R"({"lat": {}})")), core::InputError);
}

}  // namespace
}  // namespace telemetry
