/*
 * Replays JSON Lines through `app::RaceSupervision` on a virtual clock. `run` sets the shared
 * `now` from each line's `t` before calling the per-sample or failure step, and both clock
 * readings return that value. `ReplayContext` answers the supervision's questions from the options
 * and the current event, and prints every result, log and per-sample error as one output line. The
 * first malformed line stops the run with code 2.
 */
#include "replay.h"

#include <memory>
#include <string>

#include "app/race_supervision.h"
#include "core/errors.h"
#include "core/json_limited.h"
#include "core/json_text.h"
#include "server/event.h"

namespace replay {

namespace {

using core::Json;

// `options_` refers to `run`'s own copy of the options, so an options line read later still
// changes what `monitoring` and `mock` report.
class ReplayContext : public app::SupervisionContext {
 public:
  ReplayContext(std::ostream& out, const Options& options) : out_(out), options_(options) {}

  bool monitoring() const override { return !options_.logged_out; }
  bool mock() const override { return options_.mock; }
  app::EventPair event_pair() const override { return pair_; }
  void post_result(Json record) override { print("result", std::move(record)); }
  void post_log(std::string text) override { print("log", std::move(text)); }

  // The gate pointer is null when `gate_config` yields nothing for the event.
  void set_event(const Json& e) {
    pair_.event = std::make_shared<const Json>(e);
    auto gate = server::gate_config(e);
    pair_.gate = gate ? std::make_shared<const server::GateConfig>(std::move(*gate)) : nullptr;
  }

  void print(const char* kind, Json value) {
    Json line = Json::object();
    line[kind] = std::move(value);
    out_ << core::to_line(line) << '\n';
  }

 private:
  std::ostream& out_;
  const Options& options_;
  app::EventPair pair_;
};

// Requires exactly these keys and no others: the sizes must match and each listed key must be
// present.
bool has_exactly(const Json& obj, std::initializer_list<const char*> keys) {
  if (obj.size() != keys.size()) return false;
  for (const char* k : keys)
    if (!obj.contains(k)) return false;
  return true;
}

// Thrown inside the loop to stop at the current line and report it by number.
struct LineError {
  std::string message;
};

}  // namespace

int run(std::istream& in, std::ostream& out, std::ostream& err, Options options) {
  double now = 0.0;
  auto read_now = [&now] { return now; };
  ReplayContext context(out, options);
  app::RaceSupervision supervision(context, core::Clock{read_now, read_now});

  std::string text;
  long number = 0;
  bool first = true;
  // `number` also counts blank lines, so the reported number matches the line in the file.
  while (std::getline(in, text)) {
    ++number;
    // Strips the carriage return of CRLF input before the blank test and the parse.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      Json line;
      try {
        line = core::parse_json_limited(text);
      } catch (const Json::exception& e) {
        // Not only parse errors: a number beyond the double range is an
        // out_of_range error of the reader.
        throw LineError{std::string("not valid JSON: ") + e.what()};
      }
      if (!line.is_object()) throw LineError{"not a JSON object"};
      // Cleared by the first line that holds an object, whatever its form, so an options line is
      // accepted only as the first non-blank line.
      const bool was_first = first;
      first = false;

      if (has_exactly(line, {"options"})) {
        if (!was_first) throw LineError{"\"options\" may only stand on the first line"};
        const Json& list = line["options"];
        if (!list.is_array()) throw LineError{"\"options\" must be a list"};
        for (const Json& o : list) {
          if (o == "--mock") options.mock = true;
          else if (o == "--logged-out") options.logged_out = true;
          else throw LineError{"unknown option " + core::to_line(o)};
        }
        continue;
      }
      if (has_exactly(line, {"event"})) {
        context.set_event(line["event"]);
        continue;
      }
      const bool is_sample = has_exactly(line, {"t", "sample"});
      const bool is_lost = has_exactly(line, {"t", "lost"});
      if (!is_sample && !is_lost)
        throw LineError{"expected {\"event\": E}, {\"t\": T, \"sample\": S} or {\"t\": T, \"lost\": \"text\"}"};
      if (!line["t"].is_number()) throw LineError{"\"t\" must be a number"};
      const double t = line["t"].get<double>();
      if (is_lost) {
        if (!line["lost"].is_string()) throw LineError{"\"lost\" must be a text"};
        // The clock moves to `t` before the failure step reads it. `t` is not required to
        // increase.
        now = t;
        supervision.on_failure();
        continue;
      }
      telemetry::Sample sample;
      try {
        sample = telemetry::Sample::from_json(line["sample"]);
      } catch (const core::InputError& e) {
        throw LineError{std::string("bad sample: ") + e.what()};
      }
      now = t;
      // A throwing per-sample step does not end the replay: the error line is printed, the failure
      // step runs, and the next line is read.
      try {
        supervision.on_sample(sample);
      } catch (const std::exception& e) {
        // As the sampling loop does: the error, then the failure step.
        context.print("error", e.what());
        supervision.on_failure();
      }
    } catch (const LineError& e) {
      // Flushing `out` first keeps its earlier lines ahead of the error text when both streams
      // reach the same terminal.
      out.flush();
      err << "line " << number << ": " << e.message << '\n';
      return 2;
    }
  }
  out.flush();
  return 0;
}

}  // namespace replay
