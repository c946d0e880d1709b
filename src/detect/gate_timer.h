#pragma once
// Times a race between a start gate and a finish gate over a number of laps.
// Timing starts at the crossing of the start gate and stops at the laps-th
// counted crossing of the finish gate; with one gate as start and finish,
// only crossings in the direction of the start crossing count.
// Sampling thread only; holds no lock. Times are seconds on the injected
// clock (by default the wall clock), read once per fed sample.

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "detect/callbacks.h"
#include "detect/gate_geometry.h"
#include "telemetry/sample.h"

namespace detect {

// After a counted gate passage, no crossing is tested for this long, seconds.
inline constexpr double GATE_DEBOUNCE_S = 2.0;

class GateTimer {
 public:
  explicit GateTimer(ResultFn on_result, EventFn on_event = {}, core::ClockFn clock = core::wall_seconds);

  // Arms (both gates set), re-arms (values changed) or disarms (a gate not
  // set) the timer; equal values change nothing. Laps absent, null or 0 mean
  // one lap. Throws core::DataError for a set gate that is not a list of
  // numbers, or a lap count that is not a number.
  void configure(const core::Json& start_gate, const core::Json& finish_gate, const core::Json& laps);

  // Ends a running timing without a result ("本次计时已作废" when timing had
  // started). Never throws from the timer itself.
  void abort();

  // Processes one sample: reads `lat` and `lon`, and `aircraft` at the
  // finish. Throws core::DataError for a missing field, a gate of length zero
  // or a gate without exactly four numbers, naming the gate.
  void feed(const telemetry::Sample& s);

  bool configured() const { return config_.has_value(); }
  bool timing() const { return start_at_.has_value(); }

 private:
  // A gate as configured: its numbers (only `count` of them are valid).
  struct GateValues {
    Gate v{};
    std::size_t count = 0;
    bool operator==(const GateValues&) const = default;
  };
  struct Config {
    GateValues start, finish;
    double laps = 1;
    bool operator==(const Config&) const = default;
  };

  void reset();
  void event(std::string text);
  int test(const GateValues& gate, const char* which, Position p, Position q) const;
  static GateValues gate_values(const core::Json& gate, const char* which);

  ResultFn on_result_;
  EventFn on_event_;
  core::ClockFn clock_;

  std::optional<Config> config_;
  std::string laps_text_;  // the lap count as written in messages
  std::optional<double> start_at_;
  int direction_ = 0;
  long passes_ = 0;
  std::optional<Position> prev_;
  double last_gate_at_ = 0.0;
};

}  // namespace detect
