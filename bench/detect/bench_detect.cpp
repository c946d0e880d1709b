// Samples per second through the race supervision with the detectors armed:
//  - landing_only: an event without course or gates (touchdown detector);
//  - official_course: a course of 20 checkpoints of the four kinds, flown
//    round a 2 km circle over and over (2 laps per run).
// JSON parsing of input is excluded: samples are built beforehand. The
// *_10M variants feed 10 million samples and report the resident memory
// before and after (rss_growth_kib should stay near 0).

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/race_supervision.h"

namespace {

using core::Json;
using telemetry::Field;
using telemetry::Sample;

constexpr double PI = 3.14159265358979323846;
constexpr double LAT0 = 46.5, LON0 = 7.0;
constexpr double M_PER_DEG_LAT = 110540.0;
// Longitude degrees shrink with the cosine of the latitude. At LAT0 = 46.5 this is about 111320 ×
// 0.688 ≈ 76,600 m per degree, so the circle stays round in metres.
const double M_PER_DEG_LON = 111320.0 * std::cos(LAT0 * PI / 180.0);

// Reads the status file token by token. On "VmRSS:" it returns the following number, in KiB; any
// other key has the rest of its line skipped. Returns -1 when the key is never found or the file
// does not open.
long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      f >> v;
      return v;
    }
    std::string rest;
    std::getline(f, rest);
  }
  return -1;
}

// Always reports monitoring on and mock off, and hands out the one event given at construction.
// Results and log lines are only counted, so the supervision is nearly all that is timed.
class Context : public app::SupervisionContext {
 public:
  explicit Context(Json event) {
    pair_.event = std::make_shared<const Json>(std::move(event));
  }
  bool monitoring() const override { return true; }
  bool mock() const override { return false; }
  app::EventPair event_pair() const override { return pair_; }
  void post_result(Json) override { ++results; }
  void post_log(std::string) override { ++logs; }
  long results = 0, logs = 0;

 private:
  app::EventPair pair_;
};

// The common sample: airborne 300 m above ground at the circle's centre, level, unpaused, at rate
// 1. The generators below override only the fields they vary.
Sample base_sample() {
  Sample s;
  s.set(Field::crashed, false).set(Field::on_ground, false).set(Field::vs_fpm, 0.0).set(Field::g_force, 1.0);
  s.set(Field::lat, LAT0).set(Field::lon, LON0).set(Field::aircraft, "Extra 300S");
  s.set(Field::alt_m, 1100.0).set(Field::agl_m, 300.0).set(Field::pitch_deg, 0.0).set(Field::bank_deg, 0.0);
  s.set(Field::paused, false).set(Field::slew, false).set(Field::loading, false).set(Field::sim_rate, 1.0);
  s.set(Field::telemetry_source, "fsx-fsuipc4");
  return s;
}

// A 60-second cycle: 10 s on the ground, 45 s airborne, a touchdown, 5 s
// rolling.
std::vector<Sample> landing_cycle() {
  std::vector<Sample> out;
  // 1200 samples at 0.05 s cover 60 s. Around i = 200 (t = 10) the aircraft leaves the ground and
  // climbs at 800 fpm until t = 30, then descends at -300 fpm. Around i = 1100 (t = 55) it is on
  // the ground again, with 1.6 g until t = 55.3.
  for (int i = 0; i < 1200; ++i) {
    Sample s = base_sample();
    const double t = i * 0.05;
    const bool air = t >= 10 && t < 55;
    s.set(Field::on_ground, !air).set(Field::vs_fpm, air ? (t < 30 ? 800.0 : -300.0) : 0.0);
    s.set(Field::g_force, t >= 55 && t < 55.3 ? 1.6 : 1.0);
    out.push_back(std::move(s));
  }
  return out;
}

// Position on the circle at angle theta (radians, counter-clockwise from
// east), offset metres outwards.
void at_angle(double theta, double offset_m, double& lat, double& lon) {
  // The radius is 2000 m, and a negative offset moves the point inwards. North and east metres are
  // divided by the per-degree scales; theta = 0 lies 2000 m due east of the centre.
  const double r = 2000.0 + offset_m;
  lat = LAT0 + r * std::sin(theta) / M_PER_DEG_LAT;
  lon = LON0 + r * std::cos(theta) / M_PER_DEG_LON;
}

Json course_event() {
  Json cps = Json::array();
  for (int k = 0; k < 20; ++k) {
    // Each checkpoint sits in the middle of its 18° slice: k = 0 at 9°, k = 19 at 351°. The
    // heading 360 − theta is the compass direction of a counter-clockwise pass, e.g. 9° gives 351;
    // fmod keeps it below 360.
    const double theta = 2 * PI * (k + 0.5) / 20;
    const double heading = std::fmod(360.0 - theta * 180.0 / PI, 360.0);
    double lat, lon;
    Json cp = {{"id", 1000 + k}, {"name", "CP" + std::to_string(k + 1)}};
    const Json agl_ok = {{"op", "ge"}, {"args", Json::array({Json{{"field", "agl_ft"}}, Json{{"value", 500}}})}};
    // k % 4 cycles the four kinds, so each kind gets five of the 20 checkpoints.
    switch (k % 4) {
      case 0:
        at_angle(theta, 0, lat, lon);
        cp.update({{"kind", "GateRacePoint"}, {"lat", lat}, {"lon", lon}, {"heading", heading}, {"alt_m", 1000.0},
                   {"agl", false}, {"Width", 200.0}, {"Height", 300.0}, {"condition", agl_ok}});
        break;
      case 1:
        at_angle(theta, -50, lat, lon);  // the aircraft passes on its outer, right-hand side
        cp.update({{"kind", "PylonRacePoint"}, {"lat", lat}, {"lon", lon}, {"heading", heading}, {"alt_m", 1000.0},
                   {"agl", false}, {"IgnoreDistance", 150.0}, {"PenaltyHeight", 300.0},
                   {"condition", {{"op", "and"}, {"args", Json::array({agl_ok, Json{{"value", true}}})}}}});
        break;
      case 2:
        at_angle(theta, 0, lat, lon);
        cp.update({{"kind", "VolumeRacePoint"},
                   {"condition", {{"op", "le"}, {"args", Json::array({Json{{"field", "pitch_deg"}}, Json{{"value", 15}}})}}},
                   {"areas", Json::array({Json{{"name", "Area_Other"}},
                                          Json{{"name", "Area_TouchNGo-Good"}, {"lat", lat}, {"lon", lon},
                                               {"heading", heading}, {"alt_m", 0.0}, {"agl", true},
                                               {"Length", 400.0}, {"Width", 200.0}, {"Height", 500.0}}})}});
        break;
      default:
        cp.update({{"kind", "ConditionRacePoint"},
                   {"condition", {{"op", "and"},
                                  {"args", Json::array({agl_ok, Json{{"op", "gt"},
                                                                     {"args", Json::array({Json{{"field", "t"}},
                                                                                           Json{{"value", 0}}})}}})}}}});
    }
    cps.push_back(std::move(cp));
  }
  return {{"id", 77},
          {"name", "Bench Cup"},
          {"mode_label", "官方赛道"},
          {"course", {{"id", "bench"}, {"revision", 1}, {"name", "Circle"}, {"laps", 2}, {"checkpoints", cps}}}};
}

// One lap round the circle at 80 m/s, 20 samples a second.
std::vector<Sample> course_lap() {
  std::vector<Sample> out;
  // Circumference 2π·2000 ≈ 12,566 m, divided by 80 m/s × 0.05 s = 4 m per sample, gives n = 3142.
  const int n = static_cast<int>(std::lround(2 * PI * 2000.0 / (80.0 * 0.05)));
  for (int i = 0; i < n; ++i) {
    // Theta grows with i, so the lap runs counter-clockwise, the direction the checkpoint headings
    // assume.
    const double theta = 2 * PI * i / n;
    double lat, lon;
    at_angle(theta, 0, lat, lon);
    Sample s = base_sample();
    s.set(Field::lat, lat).set(Field::lon, lon).set(Field::bank_deg, 9.1);
    out.push_back(std::move(s));
  }
  return out;
}

// With total 0, each benchmark iteration feeds one sample; with total > 0, an iteration feeds
// total samples. The fake clock starts at 1000 s and gains 0.05 s per sample. The RSS snapshot is
// taken after construction, so growth counts only what feeding adds.
void run(benchmark::State& state, Json event, const std::vector<Sample>& samples, long total) {
  Context ctx(std::move(event));
  double now = 1000.0;
  auto clock = [&now] { return now; };
  app::RaceSupervision sup(ctx, core::Clock{clock, clock});
  std::size_t i = 0;
  long fed = 0;
  const long rss_before = rss_kib();
  for (auto _ : state) {
    const long n = total > 0 ? total : 1;
    for (long k = 0; k < n; ++k) {
      sup.on_sample(samples[i]);
      // The index wraps, so the cycle or lap repeats for as long as the run lasts.
      if (++i == samples.size()) i = 0;
      now += 0.05;
    }
    fed += n;
  }
  // Items are samples, so the rate is samples per second.
  state.SetItemsProcessed(fed);
  state.counters["results"] = static_cast<double>(ctx.results);
  if (total > 0) {
    state.counters["rss_before_kib"] = static_cast<double>(rss_before);
    state.counters["rss_growth_kib"] = static_cast<double>(rss_kib() - rss_before);
  }
}

void landing_only(benchmark::State& state) {
  // Built once per process, outside the timed loop, and shared by later runs of this benchmark.
  static const auto samples = landing_cycle();
  run(state, Json{{"id", 5}, {"name", "Landing"}, {"mode_label", "着陆"}}, samples, 0);
}
void official_course(benchmark::State& state) {
  static const auto samples = course_lap();
  run(state, course_event(), samples, 0);
}
void landing_only_10M(benchmark::State& state) {
  static const auto samples = landing_cycle();
  run(state, Json{{"id", 5}, {"name", "Landing"}, {"mode_label", "着陆"}}, samples, 10'000'000);
}
void official_course_10M(benchmark::State& state) {
  static const auto samples = course_lap();
  run(state, course_event(), samples, 10'000'000);
}

BENCHMARK(landing_only);
BENCHMARK(official_course);
BENCHMARK(landing_only_10M)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(official_course_10M)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
