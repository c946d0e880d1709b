#pragma once
// A recorded flight: the timestamped Telemetry samples of a JSON Lines file,
// lines of the form {"t": T, "sample": {...}} with T in seconds; other lines
// (events, comments of the replay input) and blank lines are passed over.

#include <istream>
#include <string>
#include <vector>

#include "telemetry/sample.h"

namespace standin {

struct FlightPoint {
  double t;
  telemetry::Sample sample;
};

class Flight {
 public:
  // Throws core::InputError naming the line for a line that is no JSON
  // object, a sample line whose "t" is no number or goes back in time, a
  // "sample" that is no sample, or a flight without samples.
  static Flight read(std::istream& in);
  static Flight load(const std::string& path);

  const std::vector<FlightPoint>& points() const { return points_; }
  // Seconds from the first sample to the last.
  double duration() const { return points_.back().t - points_.front().t; }
  // The length of one turn of a looped flight: the duration, and the last
  // sample held as long as the one before it (0 for a single sample).
  double loop_period() const;
  // The sample in force `seconds` after the first: the last one whose time
  // has come (the first before it, the last after the end).
  const telemetry::Sample& at(double seconds) const;

 private:
  std::vector<FlightPoint> points_;
};

}  // namespace standin
