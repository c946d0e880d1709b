#pragma once
// A test course near Shanghai Hongqiao and a genuine course finish record for
// it, flown by the client's own CourseTimer on a manual clock: east through
// the five checkpoints, back west (crossing every plane against its heading,
// which never counts), and east again for the second lap. 100 m/s, one
// sample every 0.5 s at 300 m.

#include <stdexcept>

#include "core/json.h"
#include "detect/course_timer.h"
#include "fakes/manual_clock.h"
#include "telemetry/sample.h"

namespace race_server_test {

using core::Json;

inline Json test_course() {
  const Json always = {{"op", "and"}, {"args", Json::array()}};
  Json gate1 = {{"kind", "GateRacePoint"}, {"id", "G1"}, {"name", "Gate01"}, {"lat", 31.19}, {"lon", 121.30},
                {"heading", 90.0}, {"alt_m", 0.0}, {"agl", false}, {"Width", 200.0}, {"Height", 1000.0},
                {"condition", always}};
  Json pylon = {{"kind", "PylonRacePoint"}, {"id", "P1"}, {"name", "塔柱"}, {"lat", 31.1905}, {"lon", 121.305},
                {"heading", 90.0}, {"alt_m", 0.0}, {"agl", false}, {"IgnoreDistance", 200.0},
                {"PenaltyHeight", 1000.0}, {"condition", always}};
  Json volume = {{"kind", "VolumeRacePoint"}, {"id", "V1"}, {"name", "低空区"}, {"condition", always},
                 {"areas", Json::array({{{"name", "Area_TouchNGo-Good"}, {"lat", 31.19}, {"lon", 121.308},
                                         {"heading", 90.0}, {"alt_m", 0.0}, {"agl", false}, {"Length", 200.0},
                                         {"Width", 100.0}, {"Height", 1000.0}}})}};
  Json climb = {{"kind", "ConditionRacePoint"}, {"id", "C1"}, {"name", "高度检查"},
                {"condition", {{"op", "ge"}, {"args", Json::array({{{"field", "alt_m"}}, {{"value", 100}}})}}}};
  Json gate2 = gate1;
  gate2["id"] = "G2";
  gate2["name"] = "终点门";
  gate2["lon"] = 121.315;
  return {{"id", "test-loop"}, {"revision", 4}, {"name", "测试环线"}, {"laps", 2},
          {"checkpoints", Json::array({gate1, pylon, volume, climb, gate2})}};
}

inline Json course_event(Json id = 30) {
  return {{"id", id}, {"name", "官方赛道测试"}, {"mode_label", "官方赛道"}, {"mode", "course"},
          {"max_attempts", 3}, {"course", test_course()}};
}

inline telemetry::Sample flight_sample(double lat, double lon) {
  using telemetry::Field;
  telemetry::Sample s;
  s.set(Field::crashed, false).set(Field::on_ground, false).set(Field::vs_fpm, 0.0).set(Field::g_force, 1.0);
  s.set(Field::lat, lat).set(Field::lon, lon).set(Field::aircraft, "Extra 300");
  s.set(Field::alt_m, 300.0).set(Field::agl_m, 300.0).set(Field::pitch_deg, 2.0).set(Field::bank_deg, 0.0);
  s.set(Field::paused, false).set(Field::slew, false).set(Field::loading, false).set(Field::sim_rate, 1.0);
  s.set(Field::telemetry_source, "fsx-fsuipc4");
  return s;
}

// Flies the course of `event` (test_course) and returns the course finish
// record the timer delivered. Throws when it delivered none.
inline Json genuine_course_finish(const Json& event) {
  fakes::ManualClock clock(1000.0);
  Json record;
  detect::CourseTimer timer([&](Json r) { record = std::move(r); }, {}, clock.fn());
  timer.configure(event);
  const double lat = 31.19;
  const double west = 121.296, east = 121.318;
  const double step_deg = 50.0 / (111320.0 * 0.855);  // about 50 m of longitude at this latitude
  auto leg = [&](double from, double to) {
    const double dir = to > from ? 1.0 : -1.0;
    for (double lon = from; dir * (to - lon) >= 0.0; lon += dir * step_deg) {
      timer.feed(flight_sample(lat, lon));
      clock.advance(0.5);
    }
  };
  leg(west, east);
  leg(east, west);
  leg(west, east);
  if (!record.is_object()) throw std::runtime_error("the test flight did not finish the course");
  return record;
}

}  // namespace race_server_test
