#pragma once
// Gate calibration: two presses of the calibrate button turn two aircraft
// positions into the gate text "lat1,lon1,lat2,lon2" for the server's
// administration pages. Numbers are rounded to CALIBRATION_DECIMALS.
// UI thread only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/sample.h"

namespace app {

inline constexpr int CALIBRATION_DECIMALS = 7;

class Calibration {
 public:
  struct Step {
    std::string log;                       // the log line of this press
    std::optional<std::string> clipboard;  // the gate text, after the second point
  };

  // One press with the last sample (null when none). In real mode a sample
  // must pass telemetry_ready; in simulated mode any sample with a position
  // is taken. A refused press changes nothing.
  Step press(const telemetry::Sample* s, bool mock);

  std::size_t points() const { return points_.size(); }

 private:
  std::vector<std::pair<double, double>> points_;
};

}  // namespace app
