#pragma once
// Geometry of gate races: the time text, the flat projection about a point
// and the test whether a straight step crosses a gate. Pure functions; safe
// on any thread. Units: degrees for positions, metres for distances, seconds
// for durations.

#include <array>
#include <string>

#include "detect/flat_coordinates.h"

namespace detect {

// Each gate is lengthened by this much beyond both of its end points.
inline constexpr double GATE_MARGIN_M = 5.0;
// A step between two samples longer than this never counts as a crossing.
inline constexpr double MAX_STEP_M = 300.0;

// A gate: [lat1, lon1, lat2, lon2], end 1 then end 2, degrees.
using Gate = std::array<double, 4>;

// A position (lat, lon) in degrees.
struct Position {
  double lat = 0.0;
  double lon = 0.0;
};

// Flat local coordinates in metres: x east, y north of the origin.
struct Xy {
  double x = 0.0;
  double y = 0.0;
};

// A duration of `seconds` (>= 0) as whole minutes, ":", then the remaining
// seconds with two decimals zero-filled to five characters: 65.5 -> 1:05.50.
// A remainder of 59.995 s or more is written 60.00 beside the unchanged
// minutes (59.996 -> 0:60.00).
std::string fmt_time(double seconds);

// (lat, lon) projected about the origin (lat0, lon0): x = (lon - lon0) *
// 111320 * cos(lat0), y = (lat - lat0) * 110540.
Xy xy(double lat, double lon, double lat0, double lon0);

// Whether the straight step from p (previous sample) to q (current sample)
// crosses the gate lengthened by GATE_MARGIN_M at both ends: +1 from the
// right-hand side of the line end 1 -> end 2 to its left-hand side, -1 the
// reverse, 0 for no crossing (also for a step longer than MAX_STEP_M, or one
// that starts or ends exactly on the line). Throws core::DataError for a gate
// of length zero when a step is tested against it.
int crossing(const Gate& gate, Position p, Position q);

}  // namespace detect
