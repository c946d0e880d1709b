#pragma once
// The telemetry source interface driven by the sampling loop.
// Creation (the constructor of an implementation) opens the source and may
// throw an error whose message is meant for the pilot. `read` returns one new
// sample or throws. `close` releases the source; it is called once, after the
// last `read`, and a repeated call does nothing.
// A source is used by one thread at a time.

#include "telemetry/sample.h"

namespace telemetry {

class Source {
 public:
  virtual ~Source() = default;
  virtual SamplePtr read() = 0;
  virtual void close() = 0;
};

}  // namespace telemetry
