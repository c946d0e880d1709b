#pragma once
// The sampling loop: opens the telemetry source for the client's mode, reads
// a sample about POLL_HZ times a second, publishes it as the last sample,
// posts it for display at most every DISPLAY_INTERVAL_S, and hands it to the
// race supervision. Every error, of the source or of the supervision, is a
// lost connection: the window is told, the loop waits RECONNECT_WAIT_S,
// closes the source and opens a new one. It never ends on an error; it ends
// when `running` is cleared, after the current sample or wait.
// Sampling thread only. Times are seconds.

#include <atomic>
#include <functional>
#include <memory>

#include "app/ui_queue.h"
#include "core/clock.h"
#include "telemetry/source.h"

namespace app {

inline constexpr int POLL_HZ = 20;
inline constexpr double DISPLAY_INTERVAL_S = 0.5;
inline constexpr double RECONNECT_WAIT_S = 5.0;

struct SamplingParts {
  const std::atomic<bool>* running = nullptr;
  bool mock = false;
  // Opens a new source for one connection attempt; may throw with a text
  // for the pilot.
  std::function<std::unique_ptr<telemetry::Source>()> open_source;
  // Posts a UI message.
  std::function<void(std::string kind, UiValue value)> post;
  // Publishes the last sample (null after a failure).
  std::function<void(telemetry::SamplePtr)> publish;
  // The race supervision's per-sample and failure steps.
  std::function<void(const telemetry::Sample&)> on_sample;
  std::function<void()> on_failure;
  core::ClockFn monotonic = core::monotonic_seconds;
  // Waits the given seconds; may return early once `running` is cleared.
  std::function<void(double)> sleep;
};

void sim_loop(const SamplingParts& parts);

// Sleeps `seconds`, in short slices, returning early once `running` is
// cleared. Any thread.
void sleep_while_running(const std::atomic<bool>& running, double seconds);

}  // namespace app
