#pragma once
// Whether a sample is real, loaded flight data from the simulator. Pure;
// never throws; an absent field fails the test.

#include "telemetry/sample.h"

namespace telemetry {

bool telemetry_ready(const Sample& s);

}  // namespace telemetry
