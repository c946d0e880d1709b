#pragma once
// The organiser's re-verification of a course finish record against the
// server's own copy of the course: every proof entry's pair of course samples
// must pass its checkpoint by the same checkpoint tests the client's course
// timer used, and the record must keep the invariants of a course finish
// (entry count, checkpoint order, laps, ordered times, time_seconds).
//
// Pure; any thread. Positions in degrees, heights in metres, times in seconds.

#include <optional>
#include <string>

#include "core/json.h"

namespace race_server {

using core::Json;

// A genuine pair comes from two consecutive samples of the course timer, so
// it keeps the timer's own limits: at most MAX_SPEED_M_PER_S horizontally and
// vertically plus MAX_STEP_SLACK_M, and at most MAX_GAP_S between the two.
inline constexpr double MAX_SPEED_M_PER_S = 250.0;
inline constexpr double MAX_STEP_SLACK_M = 2.0;
inline constexpr double MAX_GAP_S = 0.75;
// `t` is written with 6 decimals, so a difference of two written times may
// exceed the timer's unrounded interval by up to this much.
inline constexpr double T_ROUNDING_SLACK_S = 1e-6;

inline constexpr const char* COURSE_TELEMETRY_SOURCE = "fsx-fsuipc4";

// Nothing when `record` (a course finish record, already known to be a JSON
// object) is a genuine finish of `event`'s course; otherwise the reason, in
// words for the pilot, naming the proof entry (counted from 1, with its index
// in checkpoint_proof) and its checkpoint and lap when an entry fails.
std::optional<std::string> course_finish_problem(const Json& event, const Json& record);

}  // namespace race_server
