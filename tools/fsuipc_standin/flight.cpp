/*
 * Parses a JSON Lines flight into points ordered by time, and finds the sample in force at a given
 * moment. read does the parsing and checking; load only opens the file for it. duration,
 * loop_period and at index the first and last points without checking. read guarantees those exist
 * by throwing on a flight without samples.
 */
#include "flight.h"

#include <algorithm>
#include <fstream>

#include "core/errors.h"
#include "core/json.h"

namespace standin {

Flight Flight::read(std::istream& in) {
  Flight flight;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Strips a Windows line end so CRLF files parse like LF ones; blank lines are still counted in
    // the line numbers of errors.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto where = [&] { return "flight line " + std::to_string(number) + ": "; };
    core::Json j = core::Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw core::InputError(where() + "not a JSON object");
    const core::Json* sample = core::member(j, "sample");
    // Lines without "sample" (events, comments) are skipped before their "t" is looked at.
    if (sample == nullptr) continue;
    const core::Json* t = core::member(j, "t");
    if (t == nullptr || !t->is_number()) throw core::InputError(where() + "\"t\" must be a number");
    FlightPoint p{t->get<double>(), {}};
    try {
      p.sample = telemetry::Sample::from_json(*sample);
    } catch (const core::InputError& e) {
      throw core::InputError(where() + e.what());
    }
    // Equal times are allowed; at then serves the later of the equal points, because upper_bound
    // stops past all of them.
    if (!flight.points_.empty() && p.t < flight.points_.back().t)
      throw core::InputError(where() + "\"t\" goes back in time");
    flight.points_.push_back(std::move(p));
  }
  if (flight.points_.empty()) throw core::InputError("the flight has no sample lines");
  return flight;
}

Flight Flight::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::InputError("cannot open the flight " + path);
  return read(in);
}

double Flight::loop_period() const {
  if (points_.size() < 2) return 0.0;
  // E.g. times 0, 1 and 3: the duration is 3, plus the last gap of 2, gives a period of 5.
  return duration() + (points_.back().t - points_[points_.size() - 2].t);
}

const telemetry::Sample& Flight::at(double seconds) const {
  const double t = points_.front().t + seconds;
  auto after = std::upper_bound(points_.begin(), points_.end(), t,
                                [](double value, const FlightPoint& p) { return value < p.t; });
  // A negative `seconds` lands before the first point, which then answers.
  if (after == points_.begin()) return points_.front().sample;
  return std::prev(after)->sample;
}

}  // namespace standin
