#pragma once
// Turns the stream of samples into landing and crash results.
// Sampling thread only; holds no lock. Times are seconds on the injected
// clock (by default the wall clock), read once at the start of every feed.
// The owner re-arms it by building a new one: there is no reset.

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "detect/callbacks.h"
#include "telemetry/sample.h"

namespace detect {

// How long the crash flag must stay set before a crash counts, seconds.
inline constexpr double CRASH_CONFIRM_S = 0.5;
// How long a landing is held while its peak G load is collected, seconds.
inline constexpr double LANDING_HOLD_S = 1.0;

class TouchdownDetector {
 public:
  explicit TouchdownDetector(ResultFn on_result, EventFn on_event = {}, core::ClockFn clock = core::wall_seconds);

  // Processes one sample. Throws core::DataError for a field that a step
  // needs (`on_ground` on every non-crashed sample, `vs_fpm` when airborne,
  // `g_force` at a touchdown and while a landing is held, `aircraft`, `lat`
  // and `lon` at a touchdown); the state is then as the steps before the
  // error left it.
  void feed(const telemetry::Sample& s);

 private:
  // A landing record in the making, with the time of its touchdown.
  struct HeldLanding {
    double touchdown_fpm;
    double touchdown_g;
    double flight_seconds;
    core::Json aircraft, lat, lon;
    std::string submission_id;
    double touchdown_at;
  };

  void event(const char* text);

  ResultFn on_result_;
  EventFn on_event_;
  core::ClockFn clock_;

  std::optional<bool> was_on_ground_;  // null: ground state not established
  std::optional<bool> was_crashed_;
  std::optional<double> crash_since_;
  std::optional<double> takeoff_at_;
  double last_air_vs_ = 0.0;
  std::optional<HeldLanding> pending_;
};

}  // namespace detect
