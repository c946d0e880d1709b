/*
 * Times one official course on the sampling thread. configure arms it from an event's course.
 * feed, called per telemetry sample, accumulates wall-clock time, stamps each sample with a
 * rounded t and asks passing whether the step passes the next expected checkpoint. Passages are
 * appended to the proof list. At checkpoints × laps passages, a finish record goes to on_result_
 * and the run resets with the course still armed.
 */
#include "detect/course_timer.h"

#include <cmath>
#include <utility>

#include "core/errors.h"
#include "core/ids.h"
#include "core/json_text.h"
#include "core/number_text.h"
#include "server/result_record.h"

#include "detect/flat_coordinates.h"

namespace detect {

namespace {

using core::DataError;
using telemetry::Field;


// A member as plain text in a message: a text as it is, a number in its
// shortest form.
std::string plain_text(const core::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return core::number_text(v.get<double>());
  return core::to_line(v);
}

const core::Json& need(const core::Json& obj, const char* key, const std::string& who) {
  if (!obj.is_object()) throw DataError(who + " is not a JSON object");
  auto it = obj.find(key);
  if (it == obj.end()) throw DataError(who + " has no '" + key + "'");
  return *it;
}

// Positions are shown from 1: position 0 of 5 reads "course checkpoint 1 of 5".
std::string checkpoint_who(std::size_t position, std::size_t count) {
  return "course checkpoint " + std::to_string(position + 1) + " of " + std::to_string(count);
}

}  // namespace

double round_decimals(double value, int decimals) {
  static constexpr double kScale[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // Decimals outside 0 to 8, non-finite values and near-ties fall back to core::round_to.
  if (decimals >= 0 && decimals <= 8 && std::isfinite(value)) {
    const double scale = kScale[decimals];
    const double y = value * scale;
    // Below 2^50 the scaled value lies well inside the range where doubles hold every integer.
    if (std::abs(y) < 0x1p50) {
      const double r = std::nearbyint(y);
      // y differs from the exact product by at most half an ulp; away from
      // a tie by more than that, the exact value rounds to r as well, and
      // r / scale is the double nearest to that decimal.
      const double ulp = std::abs(y) * 0x1p-52 + 0x1p-1074;
      // Example: 0.1234565 at 6 decimals scales to about 123456.5, within the tie margin, so
      // core::round_to decides.
      if (0.5 - std::abs(y - r) > 4 * ulp) return r / scale;
    }
  }
  return core::round_to(value, decimals);
}

CourseTimer::CourseTimer(ResultFn on_result, EventFn on_event, core::ClockFn clock)
    : on_result_(std::move(on_result)), on_event_(std::move(on_event)), clock_(std::move(clock)) {
  reset();
}

void CourseTimer::event(std::string text) {
  if (on_event_) on_event_(std::move(text));
}

void CourseTimer::reset() {
  prev_.reset();
  last_wall_.reset();
  elapsed_ = 0.0;
  elapsed_whole_ = true;
  started_.reset();
  index_ = 0;
  proof_ = core::Json::array();
}

const core::Json& CourseTimer::course_member(const char* key) const { return need(course_, key, "event course"); }

void CourseTimer::configure(const core::Json& event) {
  static const core::Json kNull;
  // A null event, or one without a set course, gives no identity and so disarms the timer.
  const core::Json* c = core::is_set(event) ? core::member(event, "course") : nullptr;
  std::optional<core::Json> identity;
  if (core::is_set(c)) {
    const core::Json& id = need(event, "id", "event descriptor");
    const core::Json& revision = need(*c, "revision", "event course");
    identity = core::Json::array({id, revision});
  }
  // The identity is [event id, course revision], so a changed course under the same pair is
  // ignored; repeated disarming also returns here.
  if (identity == config_) return;  // the stored course is not replaced either
  config_ = std::move(identity);
  course_ = c ? *c : kNull;
  reset();
  if (!core::is_set(c)) return;  // disarming is silent
  // name and laps are only displayed here; feed checks checkpoints again on every sample.
  std::string name = plain_text(course_member("name"));
  const core::Json& checkpoints = course_member("checkpoints");
  if (!checkpoints.is_array()) throw DataError("event course 'checkpoints' is not a list");
  std::string laps = plain_text(course_member("laps"));
  this->event("已启用 " + name + "：" + std::to_string(checkpoints.size()) + " 项 × " + laps + " 圈，等待 Gate01");
}

void CourseTimer::abort(const std::string& reason) {
  if (started_) event(reason);
  reset();
}

void CourseTimer::feed(const telemetry::Sample& s) {
  if (!config_) return;  // the clock is not read

  const double now = clock_();
  // last_wall_ is updated before the validity and pause tests, so on resuming only the interval
  // since the last paused sample is counted.
  const bool first_interval = !last_wall_;
  const double dt = last_wall_ ? now - *last_wall_ : 0.0;
  last_wall_ = now;

  const std::optional<double> sim_rate = s.number(Field::sim_rate);
  if (!valid_sample(s) || s.flag(Field::crashed) || s.flag(Field::slew) || s.flag(Field::loading) || !sim_rate ||
      *sim_rate != 1.0) {
    // The abort clears last_wall, so the next sample starts with dt = 0.
    abort("检测到非真实数据、坠机、载入、移动模式或变速，计时作废");
    return;
  }

  if (s.flag(Field::paused)) {
    // Paused time is not counted and no crossing is tested across a pause.
    prev_.reset();
    return;
  }

  if (dt > MAX_GAP_S) {  // exactly MAX_GAP_S is still accepted
    abort("遥测中断超过 0.75 秒，计时作废，请重新通过 Gate01");
    return;
  }

  elapsed_ += dt;
  // The first interval after a reset adds 0 and keeps t the integer 0; every later one makes t the
  // elapsed time rounded to 6 decimals.
  if (!first_interval) elapsed_whole_ = false;

  CourseSample b = CourseSample::from_sample(s);
  b.has_t = true;
  b.t = elapsed_whole_ ? CourseNumber::of_integer(0) : CourseNumber::of(round_decimals(elapsed_, 6));

  const std::optional<CourseSample> a = prev_;
  prev_ = b;
  // First sample of a run or after a pause, or a clock that did not advance.
  if (!a || b.t.value <= a->t.value) return;

  const double dt_counted = b.t.value - a->t.value;
  // Example: 0.1 s counted gives a limit of 27 m, applied to horizontal distance and to altitude
  // change separately.
  const double limit = MAX_SPEED_MPS * dt_counted + JUMP_ALLOWANCE_M;
  const double dx = (b.lon() - a->lon()) * METRES_PER_DEG_LON * std::cos(a->lat() * DEG_TO_RAD);
  const double dy = (b.lat() - a->lat()) * METRES_PER_DEG_LAT;
  const double distance = std::sqrt(dx * dx + dy * dy);
  if (distance > limit || std::abs(b.alt_m() - a->alt_m()) > limit) {
    abort("检测到位置跳变，计时作废，请重新通过 Gate01");
    return;
  }

  const core::Json& checkpoints = course_member("checkpoints");
  if (!checkpoints.is_array()) throw DataError("event course 'checkpoints' is not a list");
  const std::size_t count = checkpoints.size();
  if (count == 0) throw DataError("event course has no checkpoints");
  // index_ counts passages across laps. With 5 checkpoints, index 7 is position 2 of lap 2.
  const std::size_t position = static_cast<std::size_t>(index_ % static_cast<long long>(count));
  const core::Json& p = checkpoints[position];

  bool passed = false;
  try {
    passed = passing(p, *a, b);
  } catch (const DataError& e) {
    throw DataError(checkpoint_who(position, count) + ": " + e.what());
  }
  if (!passed) return;

  const long long lap = index_ / static_cast<long long>(count) + 1;
  const core::Json& point_id = need(p, "id", checkpoint_who(position, count));
  core::Json entry = core::Json::object();
  entry["point_id"] = point_id;
  entry["lap"] = lap;
  entry["prev"] = a->to_json();
  entry["sample"] = b.to_json();
  proof_.push_back(std::move(entry));

  // Timing starts at the t of the first passage, which is position 0 of lap 1.
  if (!started_) {
    started_ = b.t.value;
    event("通过官方 Gate01，开始计时");
  }

  ++index_;

  const core::Json& laps = course_member("laps");
  if (!laps.is_number()) throw DataError("event course 'laps' is not a number: " + core::to_line(laps));
  // The run finishes when the passages equal checkpoints × laps, for example 15 for 5 checkpoints
  // and 3 laps.
  if (static_cast<double>(index_) == static_cast<double>(count) * laps.get<double>()) {
    const double time = core::round_to(b.t.value - *started_, 2);
    const core::Json& course_id = course_member("id");
    const core::Json& revision = course_member("revision");
    // The aircraft is an empty string when absent or null.
    core::Json aircraft = s.has(Field::aircraft) && !std::holds_alternative<telemetry::Null>(s.get(Field::aircraft))
                              ? telemetry::value_to_json(s.get(Field::aircraft))
                              : core::Json("");
    // The proof is moved into the record and proof_ is replaced, so the record owns the list.
    core::Json proof = std::move(proof_);
    proof_ = core::Json::array();
    // config_[0] is the event id stored by configure; each finish gets a fresh identifier.
    on_result_(server::course_finish_record(time, (*config_)[0], course_id, revision, std::move(proof), laps,
                                            std::move(aircraft), telemetry::value_to_json(s.get(Field::lat)),
                                            telemetry::value_to_json(s.get(Field::lon)), core::new_uuid_hex()));
    event("官方赛道全部通过：" + plain_text(laps) + " 圈，用时 " + core::fixed_text(time, 2) +
          " 秒，等待服务端复核");
    reset();  // armed again for the same course
    return;
  }

  // After a passage that does not finish the run, the message names this checkpoint and the next
  // expected one, each with its lap.
  const std::size_t next = static_cast<std::size_t>(index_ % static_cast<long long>(count));
  const long long next_lap = index_ / static_cast<long long>(count) + 1;
  std::string name = plain_text(need(p, "name", checkpoint_who(position, count)));
  std::string next_name = plain_text(need(checkpoints[next], "name", checkpoint_who(next, count)));
  event("已通过 " + std::to_string(lap) + "圈/" + name + "；下一项 " + std::to_string(next_lap) + "圈/" + next_name);
}

}  // namespace detect
