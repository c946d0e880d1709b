#pragma once
// The race server's Event descriptor as the client reads it: the event line,
// the gate configuration for the gate timer and the event key that decides
// when the detectors are re-armed. All functions are pure.
// A descriptor that is not set (null, absent or an empty object) means that
// there is no current event.

#include <optional>
#include <string>

#include "core/json.h"

namespace server {

using core::Json;

// The event line. Throws core::DataError for a set descriptor that cannot be
// formatted (see event_problem).
std::string format_event(const Json& event);

// What makes a set descriptor unusable, in words for the pilot and the
// organiser, or nothing when it is usable (or not set). Checks the members
// that the event line, the gate timer, the course timer and the race
// supervision read; checkpoint contents are checked where they are used.
std::optional<std::string> event_problem(const Json& event);

// The gate configuration of an event: (start gate, finish gate, laps), an
// absent finish gate or lap count becoming null. Present only for a set
// event without a set course whose `mode` is exactly "time" and whose
// `start_gate` is set.
struct GateConfig {
  Json start_gate;
  Json finish_gate;
  Json laps;
  bool operator==(const GateConfig&) const = default;
};
std::optional<GateConfig> gate_config(const Json& event);

// The event key: nothing for an event that is not set; otherwise a text that
// is equal for two events exactly when their `id`, course `revision`,
// `start_gate`, `finish_gate` and `laps` are equal (an absent and a null gate
// give the same text).
std::optional<std::string> event_key(const Json& event);

}  // namespace server
