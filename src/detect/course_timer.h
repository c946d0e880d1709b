#pragma once
// Times an official course: the ordered checkpoints of the current event's
// course, flown `laps` times, from the first passage of the first checkpoint
// ("Gate01") to the last passage of the last lap. Every passage is recorded
// with the pair of course samples between which it was found, as the proof
// that the race server checks again.
// Accepts only simulator samples at normal rate; counts time only while
// samples keep arriving (a gap over MAX_GAP_S voids the run), leaves paused
// time out and voids a run on an implausible jump.
// Sampling thread only; holds no lock. Times are seconds on the injected
// clock (by default the monotonic clock).

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "detect/callbacks.h"
#include "detect/checkpoint.h"
#include "telemetry/sample.h"

namespace detect {

// Longest interval between two samples that still counts, seconds.
inline constexpr double MAX_GAP_S = 0.75;
// Plausible movement between two samples: this speed, metres per second ...
inline constexpr double MAX_SPEED_MPS = 250.0;
// ... plus this allowance, metres; horizontally and vertically each.
inline constexpr double JUMP_ALLOWANCE_M = 2.0;

inline constexpr const char* DEFAULT_COURSE_ABORT = "本次官方赛道计时作废";

class CourseTimer {
 public:
  explicit CourseTimer(ResultFn on_result, EventFn on_event = {}, core::ClockFn clock = core::monotonic_seconds);

  // Forgets the run; the configuration and the course stay.
  void reset();

  // Arms the timer for the event's course, re-arms it for another event or
  // course revision, disarms it for an event without a course (or null).
  // An unchanged identity (event id, course revision) changes nothing, not
  // even the stored course. Throws core::DataError for a missing event `id`
  // or course `revision`, and, when the identity changes, for a missing
  // course `name`, `checkpoints` or `laps` (after the new identity is
  // stored).
  void configure(const core::Json& event);

  // Ends a run without a result; posts the reason only when a run had
  // started.
  void abort(const std::string& reason = DEFAULT_COURSE_ABORT);

  // Processes one sample. Throws core::DataError for a faulty course or
  // checkpoint, naming the checkpoint by its position and id; what the steps
  // before the error changed stays until the owner aborts.
  void feed(const telemetry::Sample& s);

  bool configured() const { return config_.has_value(); }
  bool started() const { return started_.has_value(); }
  long long index() const { return index_; }

 private:
  void event(std::string text);
  const core::Json& course_member(const char* key) const;

  ResultFn on_result_;
  EventFn on_event_;
  core::ClockFn clock_;

  std::optional<core::Json> config_;  // [event id, course revision]
  core::Json course_;
  std::optional<CourseSample> prev_;
  std::optional<double> last_wall_;
  double elapsed_ = 0.0;
  bool elapsed_whole_ = true;  // no interval counted since the reset: t is the integer 0
  std::optional<double> started_;
  long long index_ = 0;
  core::Json proof_ = core::Json::array();
};

// `value` rounded to `decimals` decimals exactly as core::round_to does
// (nearest to the exact double, ties to even), without formatting text when
// the answer is not near a tie. For the per-sample course time.
double round_decimals(double value, int decimals);

}  // namespace detect
