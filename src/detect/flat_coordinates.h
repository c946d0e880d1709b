#pragma once
// The flat local projection shared by the gate geometry, the checkpoint tests
// and the course timer's jump test: a position becomes metres east and north
// of a reference point. Pure constants; any thread.

namespace detect {

// Metres per degree of latitude, and of longitude at the equator (scaled by
// the cosine of the reference latitude).
inline constexpr double METRES_PER_DEG_LAT = 110540.0;
inline constexpr double METRES_PER_DEG_LON = 111320.0;

inline constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;

}  // namespace detect
