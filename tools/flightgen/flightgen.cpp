// quorvel-flightgen SCENARIO.json > FLIGHT.jsonl
//
// Flies a scenario with a simple kinematic model and writes the replay input
// of quorvel-replay: samples at `hz` per second (default 20) along straight
// legs between waypoints at a given ground speed, altitude changing evenly
// along each leg.
//
// Scenario (a JSON object):
//   "options": [...]           optional first replay line
//   "start_t": seconds         time of the first sample (default 1000)
//   "hz": samples per second   default 20
//   "position": [lat, lon], "alt_m": metres, "ground_m": ground elevation
//   "sample": {...}            fields every sample carries (aircraft,
//                              telemetry_source, sim_rate, flags...)
//   "steps": a list of
//     {"event": E}                          an event line
//     {"fly": [lat, lon], "speed_mps": v, "alt_m": a, "bank_deg": b}
//                                           straight leg, samples along it
//     {"hold_s": s}                         samples in place for s seconds
//     {"set": {field: value}}               change fields for what follows
//                                           (null removes the field)
//     {"gap_s": s}                          time passes without samples
//     {"jump": [lat, lon], "alt_m": a}      teleport before the next sample
//     {"lost": "text"}                      a lost-connection line
//     {"sample": {...}, "dt": s}            one sample, `dt` after the last,
//                                           with these fields overriding
// Positions are rounded to 7 decimals, heights and angles to 3, vertical
// speed to 1, times to 4.

#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "core/json.h"
#include "core/json_text.h"
#include "core/number_text.h"

namespace {

using core::Json;

constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;
constexpr double FPM_PER_MPS = 196.850393700787;

struct State {
  double t = 1000.0;
  double dt = 0.05;
  double lat = 0, lon = 0, alt_m = 0, ground_m = 0;
  double vs_fpm = 0, pitch_deg = 0, bank_deg = 0;
  Json fields = Json::object();
  bool first = true;
};

void emit_line(const Json& line) { std::cout << core::to_line(line) << '\n'; }

void emit_sample(State& st, const Json& overrides = Json::object()) {
  Json s = Json::object();
  // Field order of a telemetry sample.
  static const char* kOrder[] = {"crashed", "on_ground", "vs_fpm",   "g_force", "lat",      "lon",
                                 "aircraft", "alt_m",    "agl_m",    "pitch_deg", "bank_deg", "paused",
                                 "slew",    "loading",   "sim_rate", "telemetry_source"};
  Json kin = {{"vs_fpm", core::round_to(st.vs_fpm, 1)},
              {"lat", core::round_to(st.lat, 7)},
              {"lon", core::round_to(st.lon, 7)},
              {"alt_m", core::round_to(st.alt_m, 3)},
              {"agl_m", core::round_to(st.alt_m - st.ground_m, 3)},
              {"pitch_deg", core::round_to(st.pitch_deg, 3)},
              {"bank_deg", core::round_to(st.bank_deg, 3)}};
  for (const char* k : kOrder) {
    if (overrides.contains(k)) {
      if (!overrides[k].is_null()) s[k] = overrides[k];
    } else if (st.fields.contains(k)) {
      if (!st.fields[k].is_null()) s[k] = st.fields[k];
    } else if (kin.contains(k)) {
      s[k] = kin[k];
    }
  }
  emit_line(Json{{"t", core::round_to(st.t, 4)}, {"sample", s}});
}

void advance(State& st, double dt) {
  if (!st.first) st.t += dt;
  st.first = false;
}

void fly(State& st, const Json& step) {
  const double lat1 = step["fly"][0], lon1 = step["fly"][1];
  const double speed = step.value("speed_mps", 60.0);
  const double alt1 = step.value("alt_m", st.alt_m);
  const double bank = step.value("bank_deg", 0.0);
  const double dx = (lon1 - st.lon) * 111320.0 * std::cos(st.lat * DEG_TO_RAD);
  const double dy = (lat1 - st.lat) * 110540.0;
  const double dist = std::hypot(dx, dy);
  const int n = std::max(1, static_cast<int>(std::ceil(dist / (speed * st.dt))));
  const double lat0 = st.lat, lon0 = st.lon, alt0 = st.alt_m;
  const double duration = n * st.dt;
  st.vs_fpm = (alt1 - alt0) / duration * FPM_PER_MPS;
  st.pitch_deg = std::atan2(alt1 - alt0, dist) / DEG_TO_RAD;
  st.bank_deg = bank;
  for (int i = 1; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    st.lat = lat0 + (lat1 - lat0) * f;
    st.lon = lon0 + (lon1 - lon0) * f;
    st.alt_m = alt0 + (alt1 - alt0) * f;
    advance(st, st.dt);
    emit_sample(st);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quorvel-flightgen SCENARIO.json\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot open " << argv[1] << '\n';
    return 2;
  }
  Json sc;
  try {
    sc = Json::parse(in);
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << '\n';
    return 2;
  }
  State st;
  st.t = sc.value("start_t", 1000.0);
  st.dt = 1.0 / sc.value("hz", 20.0);
  st.lat = sc["position"][0];
  st.lon = sc["position"][1];
  st.alt_m = sc.value("alt_m", 0.0);
  st.ground_m = sc.value("ground_m", 0.0);
  st.fields = sc.value("sample", Json::object());
  if (sc.contains("options")) emit_line(Json{{"options", sc["options"]}});
  try {
    for (const Json& step : sc.at("steps")) {
      if (step.contains("event")) {
        emit_line(Json{{"event", step["event"]}});
      } else if (step.contains("fly")) {
        fly(st, step);
      } else if (step.contains("hold_s")) {
        const int n = static_cast<int>(std::lround(step["hold_s"].get<double>() / st.dt));
        st.vs_fpm = 0;
        st.pitch_deg = 0;
        for (int i = 0; i < n; ++i) {
          advance(st, st.dt);
          emit_sample(st);
        }
      } else if (step.contains("set")) {
        for (auto& [k, v] : step["set"].items()) st.fields[k] = v;
      } else if (step.contains("gap_s")) {
        st.t += step["gap_s"].get<double>();
      } else if (step.contains("jump")) {
        st.lat = step["jump"][0];
        st.lon = step["jump"][1];
        st.alt_m = step.value("alt_m", st.alt_m);
      } else if (step.contains("lost")) {
        emit_line(Json{{"t", core::round_to(st.t, 4)}, {"lost", step["lost"]}});
      } else if (step.contains("sample")) {
        advance(st, step.value("dt", st.dt));
        emit_sample(st, step["sample"]);
      } else {
        std::cerr << "unknown step: " << core::to_line(step) << '\n';
        return 2;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << '\n';
    return 2;
  }
  return 0;
}
