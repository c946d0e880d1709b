#pragma once
// Decides, for every sample of the sampling loop, which detectors see it: arms
// the touchdown detector, the gate timer and the course timer for the current
// event, re-arms them when the event key changes, keeps them idle while the
// pilot is not logged in, has no event, or the simulator is not delivering
// ready data, routes crashes, and completes every result with the event's
// identifiers before handing it on.
// Sampling thread only; holds no lock of its own. The context is read once per
// sample. Lifetime: created once before the loop's first connection attempt and
// kept for the life of the sampling thread.

#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "server/event.h"
#include "telemetry/sample.h"

namespace app {

// The current event and its gate configuration, read together as one pair.
// A null `event` means no current event; a null `gate` means no gate race.
// Both are immutable once published.
struct EventPair {
  std::shared_ptr<const core::Json> event;
  std::shared_ptr<const server::GateConfig> gate;
};

// What the application provides to the supervision.
class SupervisionContext {
 public:
  virtual ~SupervisionContext() = default;
  // The login state; an atomic read.
  virtual bool monitoring() const = 0;
  // Simulated mode; never changes.
  virtual bool mock() const = 0;
  // The pair (event_cfg, gate_cfg), read under the application's lock.
  virtual EventPair event_pair() const = 0;
  // Posts a completed Result record to the window ("result" message).
  virtual void post_result(core::Json record) = 0;
  // Posts a log line ("log" message); also the detectors' message callback.
  virtual void post_log(std::string text) = 0;
};

class RaceSupervision {
 public:
  // `clock.wall` feeds the touchdown detector and the gate timer;
  // `clock.monotonic` the course timer.
  explicit RaceSupervision(SupervisionContext& context, core::Clock clock = {});
  ~RaceSupervision();

  // The per-sample step. Errors of the detectors (core::DataError and others)
  // propagate; the caller then runs on_failure.
  void on_sample(const telemetry::Sample& s);
  // The failure step, run first on every failure of the sampling loop.
  void on_failure();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace app
