#pragma once
// The simulated source: a 30-second cycle of take-off, climb, level flight,
// descent and landing at a fixed position, so that the client and its
// detectors run without the simulator.
// Sampling thread only. Times are wall-clock seconds from the injected clock.
// `read` never fails; `close` does nothing.

#include <functional>
#include <random>

#include "core/clock.h"
#include "telemetry/source.h"

namespace telemetry {

class MockSource : public Source {
 public:
  // Returns a uniform random number in [lo, hi).
  using Uniform = std::function<double(double lo, double hi)>;

  // Defaults: the system wall clock and a Mersenne twister seeded from the
  // operating system.
  explicit MockSource(core::ClockFn wall = core::wall_seconds, Uniform uniform = {});

  SamplePtr read() override;
  void close() override {}

  double t0() const { return t0_; }
  double vs_land() const { return vs_land_; }

 private:
  void draw_vs_land();

  core::ClockFn wall_;
  Uniform uniform_;
  std::mt19937_64 engine_;
  double t0_;
  double vs_land_ = 0.0;
};

}  // namespace telemetry
