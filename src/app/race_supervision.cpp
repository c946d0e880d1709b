#include "app/race_supervision.h"

#include <optional>
#include <utility>

#include "detect/course_timer.h"
#include "server/result_record.h"
#include "detect/gate_timer.h"
#include "detect/touchdown_detector.h"
#include "telemetry/readiness.h"

namespace app {

namespace {

constexpr const char* LOST_CONNECTION_ABORT = "FSX 连接中断，本次官方赛道计时作废";

}  // namespace

struct RaceSupervision::State {
  State(SupervisionContext& c, core::Clock clk)
      : context(c),
        clock(std::move(clk)),
        timer([this](core::Json r) { emit(std::move(r)); }, [this](std::string t) { log(std::move(t)); },
              clock.wall),
        official([this](core::Json r) { emit(std::move(r)); }, [this](std::string t) { log(std::move(t)); },
                 clock.monotonic) {
    fresh_detector();
  }

  SupervisionContext& context;
  core::Clock clock;

  // The event in force for the sample being processed; `emit` reads it.
  std::shared_ptr<const core::Json> event;
  // The key of the event for which the detectors were last armed.
  std::optional<std::string> event_key;

  detect::GateTimer timer;
  detect::CourseTimer official;
  std::optional<detect::TouchdownDetector> detector;

  // What has been worked out for the event object held in `known_event`:
  // its key and whether it has a course. An event is immutable once
  // published, so the same object always gives the same answers; holding
  // it keeps its address from being reused by another event.
  std::shared_ptr<const core::Json> known_event;
  bool known = false;
  std::optional<std::string> known_key;
  bool known_has_course = false;

  // The event object and gate configuration object last given to
  // `configure` without an error. Configuring again with the same immutable
  // object can change nothing, so it is skipped.
  std::shared_ptr<const core::Json> configured_event;
  bool official_configured = false;
  std::shared_ptr<const server::GateConfig> configured_gate;
  bool timer_configured = false;

  void log(std::string text) { context.post_log(std::move(text)); }

  void emit(core::Json r) {
    if (!event || !core::is_set(*event)) return;  // no current event: dropped
    server::complete_record(r, *event);
    context.post_result(std::move(r));
  }

  void on_flight(core::Json r) {
    const core::Json* status = core::member(r, "status");
    if (status && status->is_string() && status->get_ref<const std::string&>() == "crashed") {
      timer.abort();
      official.abort();
    }
    emit(std::move(r));
  }

  void fresh_detector() {
    detector.emplace([this](core::Json r) { on_flight(std::move(r)); }, [this](std::string t) { log(std::move(t)); },
                     clock.wall);
  }

  void learn(const std::shared_ptr<const core::Json>& e) {
    if (known && e == known_event) return;
    known = false;
    std::optional<std::string> key = e ? server::event_key(*e) : std::nullopt;
    known_event = e;
    known_key = std::move(key);
    known_has_course = e && core::member_set(*e, "course");
    known = true;
  }

  void on_sample(const telemetry::Sample& s) {
    EventPair pair = context.event_pair();
    event = pair.event;
    learn(event);

    if (known_key != event_key) {
      timer.abort();
      official.abort();
      fresh_detector();
      event_key = known_key;
    }

    if (!official_configured || configured_event != event) {
      official_configured = false;
      static const core::Json kNull;
      official.configure(event ? *event : kNull);
      configured_event = event;
      official_configured = true;
    }
    if (!timer_configured || configured_gate != pair.gate) {
      timer_configured = false;
      static const core::Json kNull;
      if (pair.gate) timer.configure(pair.gate->start_gate, pair.gate->finish_gate, pair.gate->laps);
      else timer.configure(kNull, kNull, kNull);
      configured_gate = pair.gate;
      timer_configured = true;
    }

    const bool gated = context.monitoring() && event && core::is_set(*event) &&
                       (context.mock() || telemetry::telemetry_ready(s));
    if (!gated) {
      timer.abort();
      official.abort();
      fresh_detector();
      return;
    }

    detector->feed(s);  // may call on_flight, which may abort both timers
    if (!s.flag(telemetry::Field::crashed)) {
      if (known_has_course) official.feed(s);
      else timer.feed(s);
    } else {
      // Crashed samples are never timed; the course run ends at once, before
      // the detector has confirmed anything.
      official.abort();
    }
  }

  void on_failure() {
    timer.abort();
    official.abort(LOST_CONNECTION_ABORT);
    fresh_detector();
  }
};

RaceSupervision::RaceSupervision(SupervisionContext& context, core::Clock clock)
    : state_(std::make_unique<State>(context, std::move(clock))) {}

RaceSupervision::~RaceSupervision() = default;

void RaceSupervision::on_sample(const telemetry::Sample& s) { state_->on_sample(s); }

void RaceSupervision::on_failure() { state_->on_failure(); }

}  // namespace app
