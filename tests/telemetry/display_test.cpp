// The live-data text of the main window.

#include <gtest/gtest.h>

#include "fakes/manual_clock.h"
#include "telemetry/display.h"
#include "telemetry/mock_source.h"

namespace telemetry {
namespace {

// These are the exact texts format_telemetry returns: WAITING while the sample is not ready, and
// SIMULATED whenever the mock flag is set.
const char* const WAITING =
    "FSUIPC 已连接，等待 FSX 载入并进入飞行。\n尚未取得有效的机型和飞行数据，请勿把载入时的零值当作遥测。";
const char* const SIMULATED = "模拟数据模式：这些数值不是真实 FSX 飞行数据。";

// Every field is set, along with the FSX source, so the sample is ready. Values sit on rounding
// edges, such as agl -0.004 and pitch -0.04, which keep their minus sign at two and one decimals.
Sample ready_sample() {
  Sample s;
  s.set(Field::crashed, false);
  s.set(Field::on_ground, false);
  s.set(Field::vs_fpm, -120.55);
  s.set(Field::g_force, 1.0125);
  s.set(Field::lat, 31.19);
  s.set(Field::lon, 121.33);
  s.set(Field::aircraft, "空客 A320");
  s.set(Field::alt_m, 300.125);
  s.set(Field::agl_m, -0.004);
  s.set(Field::pitch_deg, -0.04);
  s.set(Field::bank_deg, 12.25);
  s.set(Field::paused, false);
  s.set(Field::slew, false);
  s.set(Field::loading, false);
  s.set(Field::sim_rate, 1.0);
  s.set(Field::telemetry_source, FSX_SOURCE_NAME);
  return s;
}

// The expected text fixes each format. Lat and lon get seven decimals, alt and agl two, pitch,
// bank and vs one, and G three. So -120.55, 1.0125 and 12.25 come out as -120.5, 1.012 and 12.2.
TEST(FormatTelemetry, ready_sample_gives_six_lines) {
  EXPECT_EQ(format_telemetry(ready_sample(), false, "09:05:07"),
            "真实 FSX 遥测 / FSUIPC4 · 09:05:07 · 空中\n"
            "机型：空客 A320\n"
            "纬度 31.1900000   经度 121.3300000\n"
            "海拔 300.12 m   离地 -0.00 m\n"
            "俯仰 -0.0°   滚转 12.2°   垂直速度 -120.5 fpm\n"
            "G 值 1.012   模拟速率 1x");
}

// The mock flag is checked before the sample, so even an empty sample yields SIMULATED.
TEST(FormatTelemetry, mock_flag_wins_over_any_sample) {
  EXPECT_EQ(format_telemetry(ready_sample(), true, "00:00:00"), SIMULATED);
  EXPECT_EQ(format_telemetry(Sample{}, true, "00:00:00"), SIMULATED);
}

// MockSource takes its time from the ManualClock function. Without the mock flag, the sample it
// reads does not count as FSX telemetry and shows WAITING.
TEST(FormatTelemetry, mock_source_sample_without_mock_flag_is_waiting) {
  fakes::ManualClock clock;
  MockSource m(clock.fn());
  EXPECT_EQ(format_telemetry(*m.read(), false, "00:00:00"), WAITING);
}

// Only a source is set, so the readiness check has to come before any field is formatted.
TEST(FormatTelemetry, sample_not_ready_is_waiting_without_reading_fields) {
  Sample s;
  s.set(Field::telemetry_source, FSX_SOURCE_NAME);
  EXPECT_EQ(format_telemetry(s, false, "00:00:00"), WAITING);
}

struct StateCase {
  const char* name;
  bool crashed, on_ground, paused, slew;
  const char* states;
};

class StateWords : public ::testing::TestWithParam<StateCase> {};

// The first line ends with state words joined by " / ". Crashed replaces the ground/air word, then
// pause and slew are appended in that order.
TEST_P(StateWords, in_order) {
  Sample s = ready_sample();
  s.set(Field::crashed, GetParam().crashed);
  s.set(Field::on_ground, GetParam().on_ground);
  s.set(Field::paused, GetParam().paused);
  s.set(Field::slew, GetParam().slew);
  std::string text = format_telemetry(s, false, "12:00:00");
  // Cutting at the first newline keeps only the header line.
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string("真实 FSX 遥测 / FSUIPC4 · 12:00:00 · ") + GetParam().states);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateWords,
    ::testing::Values(StateCase{"airborne", false, false, false, false, "空中"},
                      StateCase{"on_ground", false, true, false, false, "地面"},
                      StateCase{"crash_wins_over_ground", true, true, false, false, "已坠机"},
                      StateCase{"crash_pause_slew_in_order", true, true, true, true,
                                "已坠机 / 已暂停，数值可能保持不变 / Slew 移动模式，不计入赛道成绩"},
                      StateCase{"ground_and_slew", false, true, false, true, "地面 / Slew 移动模式，不计入赛道成绩"}),
    [](const auto& info) { return std::string(info.param.name); });

// Absent values for the three flags count as false, which gives the airborne word; slew is already
// false in ready_sample.
TEST(FormatTelemetry, absent_flags_count_as_false) {
  Sample s = ready_sample();
  s.set(Field::crashed, Value(Absent{}));
  s.set(Field::on_ground, Value(Absent{}));
  s.set(Field::paused, Value(Absent{}));
  std::string text = format_telemetry(s, false, "12:00:00");
  EXPECT_EQ(text.substr(0, text.find('\n')), "真实 FSX 遥测 / FSUIPC4 · 12:00:00 · 空中");
}

struct RateCase {
  const char* name;
  double rate;
  const char* shown;
};

class RateText : public ::testing::TestWithParam<RateCase> {};

// Rate uses general notation with six significant digits. So 3/256 = 0.01171875 becomes 0.0117188,
// 255.99609375 becomes 255.996, and whole rates drop their decimals.
TEST_P(RateText, general_notation_of_six_digits) {
  Sample s = ready_sample();
  s.set(Field::sim_rate, GetParam().rate);
  std::string text = format_telemetry(s, false, "12:00:00");
  // rfind finds the last line's label, so the rest of the text does not matter.
  EXPECT_EQ(text.substr(text.rfind("模拟速率 ")), std::string("模拟速率 ") + GetParam().shown + "x");
}

INSTANTIATE_TEST_SUITE_P(Cases, RateText,
                         ::testing::Values(RateCase{"one", 1.0, "1"}, RateCase{"quarter", 0.25, "0.25"},
                                           RateCase{"four", 4.0, "4"},
                                           RateCase{"one_256th", 1.0 / 256, "0.00390625"},
                                           RateCase{"three_256ths", 3.0 / 256, "0.0117188"},
                                           RateCase{"largest", 255.99609375, "255.996"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telemetry
