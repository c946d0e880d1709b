/*
 * Tests TouchdownDetector, which follows on_ground changes in fed samples to mark take-offs and
 * touchdowns. It holds each touchdown for one second before releasing a landing result. A crash
 * flag that persists long enough produces a crash record, or only a message when no flight is
 * under way. The landing result takes its rate from the last sample before contact and the highest
 * G seen during the hold, and the flight time runs from the latest take-off. The fixture's at
 * helper sets the fake clock before each feed, and the Recorder keeps results and messages in
 * delivery order.
 */
#include "detect/touchdown_detector.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "detect/recorder.h"
#include "fakes/manual_clock.h"

namespace detect {
namespace {

using telemetry::Field;
using telemetry::Sample;

// By default the aircraft is descending at 300 fpm with 1 G.
Sample air(double vs = -300.0, double g = 1.0) {
  Sample s;
  s.set(Field::on_ground, false).set(Field::vs_fpm, vs).set(Field::g_force, g);
  s.set(Field::lat, 31.19).set(Field::lon, 121.33).set(Field::aircraft, "C172");
  return s;
}
// Reuses air with a vertical speed of 0, so ground samples differ only in on_ground and the chosen
// G.
Sample ground(double g = 1.0) {
  Sample s = air(0.0, g);
  s.set(Field::on_ground, true);
  return s;
}
Sample crashed(Sample s) {
  s.set(Field::crashed, true);
  return s;
}

constexpr const char* kAirborneStart = "飞机在空中，开始记录本次飞行";
constexpr const char* kTakeOff = "已起飞，开始记录本次飞行";
constexpr const char* kCrashReported = "检测到坠机，已上报坠机记录";
constexpr const char* kCrashNotFlying = "检测到坠机标志，但当时不在飞行中，不计入";

struct Fixture : ::testing::Test {
  fakes::ManualClock clock{1000.0};
  detect_test::Recorder rec;
  TouchdownDetector det{rec.result_fn(), rec.event_fn(), clock.fn()};
  void at(double t, const Sample& s) {
    clock.set(t);
    det.feed(s);
  }
};

using TouchdownTest = Fixture;

// Take-off is at 1001 and touchdown at 1013.25, a flight of 12.25 s, expected as 12.2. The rate
// -250.04 comes from the last airborne sample and is expected as -250.0. The highest G during the
// hold is 1.2345, expected as 1.234. A detector that starts on the ground announces only the
// take-off.
TEST_F(TouchdownTest, landing_from_ground_takeoff_with_rounded_values) {
  at(1000.0, ground());
  at(1001.0, air(800));
  at(1013.0, air(-250.04));
  at(1013.25, ground(1.2));  // touchdown: 12.25 s after take-off
  at(1013.5, ground(1.2345));
  EXPECT_TRUE(rec.results.empty());
  at(1014.25, ground(1.0));  // exactly 1.0 s after the touchdown: released
  ASSERT_EQ(rec.results.size(), 1u);
  const auto& r = rec.results[0];
  EXPECT_EQ(r["touchdown_fpm"], -250.0);
  EXPECT_EQ(r["touchdown_g"], 1.234);
  EXPECT_EQ(r["flight_seconds"], 12.2);
  EXPECT_EQ(r["aircraft"], "C172");
  EXPECT_EQ(r["lat"], 31.19);
  EXPECT_EQ(r["submission_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(rec.messages, std::vector<std::string>({kTakeOff}));
}

// The touchdown sample's own -999 is ignored. The rate is taken from the sample before contact.
TEST_F(TouchdownTest, touchdown_rate_is_of_sample_before_touchdown) {
  at(1000.0, ground());
  at(1001.0, air(-100));
  at(1002.0, air(-180));
  Sample td = ground();
  td.set(Field::vs_fpm, -999.0);
  at(1002.05, td);
  at(1003.05, ground());
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["touchdown_fpm"], -180.0);
}

// At 0.999 s after touchdown the landing is still held. It is released at exactly 1.0 s.
TEST_F(TouchdownTest, release_waits_for_a_full_second) {
  at(1000.0, ground());
  at(1001.0, air());
  at(1002.0, ground());
  at(1002.999, ground());
  EXPECT_TRUE(rec.results.empty());
  at(1003.0, ground());
  EXPECT_EQ(rec.results.size(), 1u);
}

// A first sample in the air starts a flight at once, with its own message. The flight time then
// runs from 1000.0 to 1030.5.
TEST_F(TouchdownTest, created_airborne_starts_flight_on_first_sample) {
  at(1000.0, air());
  at(1030.0, air());
  at(1030.5, ground());
  at(1031.5, ground());
  EXPECT_EQ(rec.messages, std::vector<std::string>({kAirborneStart}));
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["flight_seconds"], 30.5);
}

// The bounce at 1010.3 counts as a new take-off, and the second contact replaces the first. The
// result therefore has flight 1010.8 - 1010.3 = 0.5, rate -90 and G 1.3 rather than 1.9, and it is
// released at 1011.8.
TEST_F(TouchdownTest, bounce_sends_one_landing_counted_from_bounce) {
  at(1000.0, ground());
  at(1001.0, air(-500));
  at(1010.0, ground(1.9));   // first contact
  at(1010.3, air(120));      // bounce: take-off
  at(1010.6, air(-90));
  at(1010.8, ground(1.3));   // second contact, 0.8 s after the first
  at(1011.8, ground(1.1));
  at(1013.0, ground(1.1));
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["touchdown_fpm"], -90.0);
  EXPECT_EQ(rec.results[0]["flight_seconds"], 0.5);
  EXPECT_EQ(rec.results[0]["touchdown_g"], 1.3);
  EXPECT_EQ(rec.messages, std::vector<std::string>({kTakeOff, kTakeOff}));
}

// An airborne sample during the hold keeps the hold running. At exactly 1.0 s the first landing,
// with G 1.4, is released before the new contact is held, which then releases at 1007.0.
TEST_F(TouchdownTest, second_touchdown_after_a_second_releases_first_then_holds_new) {
  at(1000.0, ground());
  at(1001.0, air());
  at(1005.0, ground(1.4));
  at(1005.5, air());        // still within the hold: G of airborne samples counts
  at(1006.0, ground(1.2));  // 1.0 s after: first released, then a new touchdown held
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["touchdown_g"], 1.4);
  at(1007.0, ground());
  EXPECT_EQ(rec.results.size(), 2u);
}

// The crash flag first appears at 1010.0. It is not confirmed after 0.49 s but is at 0.5 s. The
// flight lasts 1010.5 - 1001 = 9.5 s, and the record carries no position.
TEST_F(TouchdownTest, crash_in_flight_reports_record_then_message) {
  at(1000.0, ground());
  at(1001.0, air());
  at(1010.0, crashed(air()));
  at(1010.49, crashed(air()));
  EXPECT_TRUE(rec.results.empty());
  at(1010.5, crashed(air()));  // exactly CRASH_CONFIRM_S: confirmed
  ASSERT_EQ(rec.results.size(), 1u);
  const auto& r = rec.results[0];
  EXPECT_EQ(r["status"], "crashed");
  EXPECT_EQ(r["flight_seconds"], 9.5);
  EXPECT_EQ(r["aircraft"], "C172");
  EXPECT_FALSE(r.contains("lat"));
  EXPECT_EQ(rec.order, std::vector<std::string>({kTakeOff, "result", kCrashReported}));
}

// A crash flag with no flight under way gives one message, even though the flag stays on.
TEST_F(TouchdownTest, crash_on_ground_without_flight_is_only_a_message) {
  at(1000.0, ground());
  at(1001.0, crashed(ground()));
  at(1002.0, crashed(ground()));
  EXPECT_TRUE(rec.results.empty());
  EXPECT_EQ(rec.messages, std::vector<std::string>({kCrashNotFlying}));
}

// A crash after a released landing still counts from the last take-off: 1020.5 - 1001 = 19.5 s.
TEST_F(TouchdownTest, crash_after_landing_counts_from_last_takeoff) {
  at(1000.0, ground());
  at(1001.0, air());
  at(1011.0, ground());
  at(1012.0, ground());  // landing released
  at(1020.0, crashed(ground()));
  at(1020.5, crashed(ground()));
  ASSERT_EQ(rec.results.size(), 2u);
  EXPECT_EQ(rec.results[1]["status"], "crashed");
  EXPECT_EQ(rec.results[1]["flight_seconds"], 19.5);
}

// The crash is confirmed at 1010.8 while the 3.0 G touchdown is still held. The held landing is
// dropped, so only the crash record is sent.
TEST_F(TouchdownTest, hard_landing_crash_within_hold_discards_landing) {
  at(1000.0, ground());
  at(1001.0, air());
  at(1010.0, ground(3.0));
  at(1010.2, crashed(ground()));
  at(1010.8, crashed(ground()));
  at(1012.0, ground());
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["status"], "crashed");
}

// Flagged samples from the very start are neither reported nor announced. Once the flag clears,
// the ground state counts as unknown, so an airborne sample starts a flight.
TEST_F(TouchdownTest, first_sample_crashed_is_never_reported) {
  at(1000.0, crashed(air()));
  at(1005.0, crashed(air()));
  EXPECT_TRUE(rec.results.empty());
  EXPECT_TRUE(rec.messages.empty());
  at(1006.0, air());  // ground state null again: airborne starts a flight
  EXPECT_EQ(rec.messages, std::vector<std::string>({kAirborneStart}));
}

// The flag lasts only 0.4 s, so no crash is reported. The flagged airborne sample is not taken as
// a take-off either; the only take-off is at 1002.0.
TEST_F(TouchdownTest, short_crash_flag_counts_for_nothing) {
  at(1000.0, ground());
  at(1001.0, crashed(air()));  // would be a take-off
  at(1001.4, ground());        // flag cleared before confirmation
  at(1002.0, air());
  EXPECT_TRUE(rec.results.empty());
  EXPECT_EQ(rec.messages, std::vector<std::string>({kTakeOff}));
}

// A sample without on_ground cannot be classified, and the error text names the field.
TEST_F(TouchdownTest, missing_on_ground_is_a_data_error_naming_it) {
  Sample s;
  s.set(Field::vs_fpm, 0.0);
  clock.set(1000.0);
  try {
    det.feed(s);
    FAIL();
  } catch (const core::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("on_ground"), std::string::npos);
  }
}

// The crash record still carries an aircraft key, as an empty string, when the sample has none.
TEST_F(TouchdownTest, crash_record_without_aircraft_has_empty_text) {
  at(1000.0, ground());
  at(1001.0, air());
  Sample c = crashed(air());
  c.set(Field::aircraft, telemetry::Value(telemetry::Absent{}));
  at(1002.0, c);
  at(1003.0, c);
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["aircraft"], "");
}

// These samples have no crash field and use integer vertical speeds. The last airborne value, 800,
// still comes back as a floating-point 800.0.
TEST_F(TouchdownTest, mock_samples_without_crashed_field_work) {
  Sample g;
  g.set(Field::on_ground, true).set(Field::vs_fpm, 0).set(Field::g_force, 1.0);
  g.set(Field::lat, 31.19).set(Field::lon, 121.33).set(Field::aircraft, "模拟机型 C172");
  Sample a = g;
  a.set(Field::on_ground, false).set(Field::vs_fpm, 800);
  at(1000.0, g);
  at(1003.05, a);
  at(1020.0, g);
  at(1021.0, g);
  ASSERT_EQ(rec.results.size(), 1u);
  EXPECT_EQ(rec.results[0]["touchdown_fpm"], 800.0);
  EXPECT_TRUE(rec.results[0]["touchdown_fpm"].is_number_float());
}

}  // namespace
}  // namespace detect
