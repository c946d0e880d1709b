/*
 * Times one gate race through a small state machine driven by the sampling thread. configure
 * validates and stores the gate numbers and the lap count, re-arming only when they change. Each
 * feed pairs the stored previous position with the new one and tests that step against the start
 * gate until it is crossed, then against the finish gate until the laps-th counted passage, which
 * sends the result and resets. prev_ is carried across feeds, and last_gate_at_ gates all tests
 * for GATE_DEBOUNCE_S after each counted passage.
 */
#include "detect/gate_timer.h"

#include <utility>

#include "core/errors.h"
#include "core/ids.h"
#include "core/json_text.h"
#include "core/number_text.h"
#include "server/result_record.h"

namespace detect {

namespace {

using telemetry::Field;

// Integer JSON numbers keep their own text through dump, so a lap count of 3 reads "3" in
// messages, not a float rendering.
std::string plain_number(const core::Json& v) {
  if (v.is_number_float()) return core::number_text(v.get<double>());
  return v.dump();
}

}  // namespace

GateTimer::GateTimer(ResultFn on_result, EventFn on_event, core::ClockFn clock)
    : on_result_(std::move(on_result)), on_event_(std::move(on_event)), clock_(std::move(clock)) {
  reset();
}

void GateTimer::event(std::string text) {
  if (on_event_) on_event_(std::move(text));
}

void GateTimer::reset() {
  start_at_.reset();
  direction_ = 0;
  passes_ = 0;
  prev_.reset();
  last_gate_at_ = 0.0;
}

// Every number is counted but only the first four are stored, so a five-number list yields count 5
// and is refused only when test runs during feed, not here.
GateTimer::GateValues GateTimer::gate_values(const core::Json& gate, const char* which) {
  if (!gate.is_array()) throw core::DataError(std::string(which) + " is not a list: " + core::to_line(gate));
  GateValues out;
  for (const core::Json& n : gate) {
    if (!n.is_number())
      throw core::DataError(std::string(which) + " holds something other than numbers: " + core::to_line(gate));
    if (out.count < out.v.size()) out.v[out.count] = n.get<double>();
    ++out.count;
  }
  return out;
}

void GateTimer::configure(const core::Json& start_gate, const core::Json& finish_gate, const core::Json& laps) {
  std::optional<Config> next;
  std::string laps_text = "1";
  if (core::is_set(start_gate) && core::is_set(finish_gate)) {
    Config c;
    c.start = gate_values(start_gate, "start gate");
    c.finish = gate_values(finish_gate, "finish gate");
    // A lap count of 0 is stored as is; since passes_ then reaches 1, which is not below 0, the
    // first finish crossing already ends the race, the same as one lap.
    if (core::is_set(laps)) {
      if (!laps.is_number()) throw core::DataError("gate race lap count is not a number: " + core::to_line(laps));
      c.laps = laps.get<double>();
      laps_text = plain_number(laps);
    }
    next = c;
  }
  // Comparing the optionals also covers disarming: an unset config equal to the current one keeps
  // a running timing.
  if (next == config_) return;  // a running timing goes on
  config_ = next;
  laps_text_ = laps_text;
  reset();
  if (!config_) return;
  if (config_->laps > 1)
    event("计时赛已启用：穿过起点门开始，第 " + laps_text_ + " 次通过终点门停表");
  else
    event("计时赛已启用：穿过起点门开始，通过终点门停表");
}

void GateTimer::abort() {
  if (start_at_) event("本次计时已作废");
  reset();
}

int GateTimer::test(const GateValues& gate, const char* which, Position p, Position q) const {
  // The count is checked at every tested step rather than at configure, so a bad gate only throws
  // once samples arrive.
  if (gate.count != 4)
    throw core::DataError(std::string(which) + " must hold four numbers [lat1, lon1, lat2, lon2], not " +
                          std::to_string(gate.count));
  try {
    return crossing(gate.v, p, q);
  } catch (const core::DataError& e) {
    throw core::DataError(std::string(which) + ": " + e.what());
  }
}

void GateTimer::feed(const telemetry::Sample& s) {
  if (!config_) return;
  const double now = clock_();
  const Position pos{s.require_number(Field::lat), s.require_number(Field::lon)};

  const std::optional<Position> prev = prev_;
  // prev_ advances even inside the debounce interval, so the first step tested afterwards spans
  // just one sample interval.
  prev_ = pos;
  // Strict: a sample exactly GATE_DEBOUNCE_S after a counted passage is
  // tested. A crossing inside the interval is lost, not deferred.
  if (!prev || now - last_gate_at_ < GATE_DEBOUNCE_S) return;

  if (!start_at_) {
    int d = test(config_->start, "start gate", *prev, pos);
    if (d != 0) {
      start_at_ = now;
      direction_ = d;
      passes_ = 0;
      last_gate_at_ = now;
      event("已通过起点门，开始计时");
    }
    return;  // the finish gate is not tested on the start sample
  }

  int d = test(config_->finish, "finish gate", *prev, pos);
  if (d == 0) return;
  // A wrong-way crossing of a shared gate starts no debounce interval.
  if (config_->finish == config_->start && d != direction_) return;

  last_gate_at_ = now;
  ++passes_;
  const double elapsed = now - *start_at_;
  // With laps 3, passes 1 and 2 emit lap messages and pass 3 finishes; a fractional 2.5 also
  // finishes at pass 3.
  if (passes_ < config_->laps) {
    event("第 " + std::to_string(passes_) + "/" + laps_text_ + " 圈，用时 " + fmt_time(elapsed));
    return;
  }
  if (!s.has(Field::aircraft)) throw core::DataError("sample has no field 'aircraft'");
  on_result_(server::gate_finish_record(core::round_to(elapsed, 2), telemetry::value_to_json(s.get(Field::aircraft)),
                                        telemetry::value_to_json(s.get(Field::lat)),
                                        telemetry::value_to_json(s.get(Field::lon)), core::new_uuid_hex()));
  event("通过终点，用时 " + fmt_time(elapsed));
  reset();
  // The step just used must not be tested again against the start gate.
  prev_ = pos;
}

}  // namespace detect
