#include "app/calibration.h"

#include "app/texts.h"
#include "core/number_text.h"
#include "telemetry/readiness.h"

namespace app {

using telemetry::Field;

Calibration::Step Calibration::press(const telemetry::Sample* s, bool mock) {
  const Step refused{texts::CALIBRATE_NO_POSITION, std::nullopt};
  if (s == nullptr || *s == telemetry::Sample{}) return refused;
  if (!mock && !telemetry::telemetry_ready(*s)) return refused;
  // A simulated sample is not tested for readiness; one without a numeric
  // position still cannot give a point.
  const auto lat = s->number(Field::lat);
  const auto lon = s->number(Field::lon);
  if (!lat || !lon) return refused;

  points_.emplace_back(core::round_to(*lat, CALIBRATION_DECIMALS), core::round_to(*lon, CALIBRATION_DECIMALS));
  if (points_.size() == 1) {
    return Step{std::string(texts::CALIBRATE_FIRST_BEFORE) + core::number_text(points_[0].first) + ", " +
                    core::number_text(points_[0].second) + texts::CALIBRATE_FIRST_AFTER,
                std::nullopt};
  }
  // The first point taken becomes the first end of the gate.
  const std::string text = core::number_text(points_[0].first) + "," + core::number_text(points_[0].second) + "," +
                           core::number_text(points_[1].first) + "," + core::number_text(points_[1].second);
  points_.clear();
  return Step{texts::CALIBRATE_DONE + text, text};
}

}  // namespace app
