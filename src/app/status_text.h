#pragma once
// The composed status line "{prefix} ｜ {state}" shown with every displayed
// sample. Pure.

#include <string>

namespace app {

// `event_present`: a current event that is set. `ready`: the displayed
// sample passes telemetry_ready.
std::string composed_status(bool monitoring, bool event_present, bool mock, bool ready);

}  // namespace app
