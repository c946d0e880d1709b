#include "detect/touchdown_detector.h"

#include <utility>

#include "core/errors.h"
#include "core/ids.h"
#include "core/number_text.h"
#include "server/result_record.h"

namespace detect {

namespace {

using telemetry::Field;

bool require_flag(const telemetry::Sample& s, Field f) {
  const telemetry::Value& v = s.get(f);
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v)) return s.flag(f);
  if (!s.has(f)) throw core::DataError("sample has no field '" + std::string(telemetry::field_name(f)) + "'");
  throw core::DataError("sample field '" + std::string(telemetry::field_name(f)) + "' is not a flag");
}

// A field copied unchanged into a record; it must be present.
core::Json require_value(const telemetry::Sample& s, Field f) {
  if (!s.has(f)) throw core::DataError("sample has no field '" + std::string(telemetry::field_name(f)) + "'");
  return telemetry::value_to_json(s.get(f));
}

// A position copied unchanged into a record; it must be a number.
core::Json require_position(const telemetry::Sample& s, Field f) {
  s.require_number(f);
  return telemetry::value_to_json(s.get(f));
}

}  // namespace

TouchdownDetector::TouchdownDetector(ResultFn on_result, EventFn on_event, core::ClockFn clock)
    : on_result_(std::move(on_result)), on_event_(std::move(on_event)), clock_(std::move(clock)) {}

void TouchdownDetector::event(const char* text) {
  if (on_event_) on_event_(text);
}

void TouchdownDetector::feed(const telemetry::Sample& s) {
  const double now = clock_();
  const bool crashed = s.flag(Field::crashed);

  // A crash flag already set in the first sample is never reported.
  if (!was_crashed_) was_crashed_ = crashed;

  if (crashed && !*was_crashed_) {
    if (!crash_since_) crash_since_ = now;
    // Until confirmed, a crashed sample counts for nothing: no ground
    // change, no G, no vertical speed.
    if (now - *crash_since_ < CRASH_CONFIRM_S) return;
    if (takeoff_at_) {
      core::Json aircraft = s.has(Field::aircraft) && !std::holds_alternative<telemetry::Null>(s.get(Field::aircraft))
                                ? telemetry::value_to_json(s.get(Field::aircraft))
                                : core::Json("");
      on_result_(server::crash_record(core::round_to(now - *takeoff_at_, 1), std::move(aircraft),
                                      core::new_uuid_hex()));
      event("检测到坠机，已上报坠机记录");
    } else {
      event("检测到坠机标志，但当时不在飞行中，不计入");
    }
    pending_.reset();
    takeoff_at_.reset();
  }

  // A flag that clears before its confirmation cancels the timer.
  crash_since_.reset();
  was_crashed_ = crashed;

  if (crashed) {
    was_on_ground_.reset();
    return;
  }

  const bool on_ground = require_flag(s, Field::on_ground);

  if (!was_on_ground_ && !on_ground) {
    takeoff_at_ = now;
    event("飞机在空中，开始记录本次飞行");
  }

  // Release comes before a new touchdown: a landing held for a full second
  // is sent first, one held for less is replaced by the new touchdown.
  if (pending_) {
    double g = s.require_number(Field::g_force);
    if (g > pending_->touchdown_g) pending_->touchdown_g = g;
    if (now - pending_->touchdown_at >= LANDING_HOLD_S) {
      HeldLanding held = std::move(*pending_);
      pending_.reset();
      on_result_(server::landing_record(held.touchdown_fpm, core::round_to(held.touchdown_g, 3), held.flight_seconds,
                                        std::move(held.aircraft), std::move(held.lat), std::move(held.lon),
                                        std::move(held.submission_id)));
    }
  }

  if (was_on_ground_ == false && on_ground && takeoff_at_) {
    HeldLanding held;
    held.touchdown_fpm = core::round_to(last_air_vs_, 1);
    held.touchdown_g = s.require_number(Field::g_force);
    held.flight_seconds = core::round_to(now - *takeoff_at_, 1);
    held.aircraft = require_value(s, Field::aircraft);
    held.lat = require_position(s, Field::lat);
    held.lon = require_position(s, Field::lon);
    held.submission_id = core::new_uuid_hex();
    held.touchdown_at = now;
    pending_ = std::move(held);
  }

  if (was_on_ground_ == true && !on_ground) {
    takeoff_at_ = now;
    event("已起飞，开始记录本次飞行");
  }

  // After the touchdown test, so that a landing's rate is that of the last
  // airborne sample before the touchdown sample.
  if (!on_ground) last_air_vs_ = s.require_number(Field::vs_fpm);

  was_on_ground_ = on_ground;
}

}  // namespace detect
