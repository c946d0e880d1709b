#pragma once
// The live-data text of the main window. Pure apart from reading the local
// time of day (injectable for tests).

#include <string>

#include "telemetry/sample.h"

namespace telemetry {

// `hms` is the local time as HH:MM:SS to show in the first line; by default
// the current local time.
std::string format_telemetry(const Sample& s, bool mock = false);
std::string format_telemetry(const Sample& s, bool mock, const std::string& hms);

}  // namespace telemetry
