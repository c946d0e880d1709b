#pragma once
// A clock that tests move by hand. Single-threaded use, or guarded by the
// test itself.

#include "core/clock.h"

namespace fakes {

class ManualClock {
 public:
  explicit ManualClock(double start_s = 0.0) : now_s_(start_s) {}
  double now() const { return now_s_; }
  void set(double s) { now_s_ = s; }
  void advance(double ds) { now_s_ += ds; }
  core::ClockFn fn() {
    return [this] { return now_s_; };
  }
  // Wall and monotonic clocks that both read this clock.
  core::Clock both() { return core::Clock{fn(), fn()}; }

 private:
  double now_s_;
};

}  // namespace fakes
