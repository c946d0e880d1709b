/*
 * Reads the system and steady clocks as double seconds and formats a wall time as local HH:MM:SS.
 */
#include "core/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace core {

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string local_hms(double unix_seconds) {
  // Flooring drops the fraction, so 12.9 seconds past the minute still prints :12.
  std::time_t t = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string local_hms() { return local_hms(wall_seconds()); }

}  // namespace core
