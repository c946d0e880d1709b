#pragma once
// Time sources. Everything that reads time takes a clock so that tests can
// drive it; the system clock is only the default.
// Units: seconds as doubles. Wall time counts from the Unix epoch; monotonic
// time counts from an unspecified start (system boot on Linux and Windows)
// and never goes back.

#include <functional>
#include <string>

namespace core {

// A clock function: returns the current time in seconds.
using ClockFn = std::function<double()>;

double wall_seconds();
double monotonic_seconds();

// A pair of clocks handed to components that read both. Any thread.
struct Clock {
  ClockFn wall = wall_seconds;
  ClockFn monotonic = monotonic_seconds;
};

// Local time of day as HH:MM:SS (24-hour clock), for `unix_seconds`, or for
// now when not given.
std::string local_hms(double unix_seconds);
std::string local_hms();

}  // namespace core
