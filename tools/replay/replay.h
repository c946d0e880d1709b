#pragma once
// The replay of a recorded flight through the race supervision, as the
// sampling loop would run it, on a virtual clock.
//
// Input: JSON Lines, processed in order, blank lines skipped:
//   {"event": E}                  the current event becomes E (and its gate
//                                 configuration); prints nothing
//   {"t": T, "sample": S}         the per-sample step for S, every clock
//                                 reading T
//   {"t": T, "lost": "text"}      the failure step at time T
//   {"options": [...]}            only as the first line: "--mock" and/or
//                                 "--logged-out"
// Output: JSON Lines in the order produced: {"log": text}, {"result": R},
// {"error": message} (an error of the per-sample step; the failure step
// follows).

#include <istream>
#include <ostream>

namespace replay {

struct Options {
  bool mock = false;
  bool logged_out = false;
};

// Runs the whole input. Returns 0, or 2 after reporting on `err` the first
// line that is not valid JSON or not one of the forms (with its number);
// nothing after that line is processed.
int run(std::istream& in, std::ostream& out, std::ostream& err, Options options);

}  // namespace replay
