#include "app/client.h"

#include <chrono>
#include <thread>

#include "app/sampling_loop.h"
#include "app/status_text.h"
#include "app/texts.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "server/event.h"
#include "server/upload_loop.h"
#include "telemetry/display.h"
#include "telemetry/fsx_source.h"
#include "telemetry/mock_source.h"
#include "telemetry/readiness.h"

namespace app {

// ---- ClientState ----

ClientState::ClientState(bool mock, std::filesystem::path pending_file)
    // The queue may log while it loads, before any window exists: its texts
    // wait in the UI message queue until the first pump run writes them.
    : mock_(mock), pending(std::move(pending_file), [this](std::string text) { post_log(std::move(text)); }) {}

EventPair ClientState::event_pair() const {
  std::lock_guard lock(event_mutex_);
  return event_pair_;
}

void ClientState::set_event_pair(EventPair pair) {
  std::lock_guard lock(event_mutex_);
  event_pair_ = std::move(pair);
}

telemetry::SamplePtr ClientState::last_sample() const {
  std::lock_guard lock(sample_mutex_);
  return last_sample_;
}

void ClientState::publish(telemetry::SamplePtr s) {
  std::lock_guard lock(sample_mutex_);
  last_sample_ = std::move(s);
}

void ClientState::thread_started() {
  std::lock_guard lock(threads_mutex_);
  ++live_threads_;
}

void ClientState::thread_ended() {
  std::lock_guard lock(threads_mutex_);
  --live_threads_;
  threads_cv_.notify_all();
}

bool ClientState::wait_threads_ended(double seconds) const {
  std::unique_lock lock(threads_mutex_);
  return threads_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return live_threads_ == 0; });
}

namespace {

// Starts a background thread that holds the shared state for as long as it
// runs. Detached: the process never waits for it.
void spawn(const std::shared_ptr<ClientState>& state, std::function<void()> body) {
  state->thread_started();
  std::thread([state, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      // Every loop catches its own errors; this is the last guard of a
      // background thread, which must never end the process.
    }
    state->thread_ended();
  }).detach();
}

}  // namespace

// ---- Client ----

Client::Client(View& view, Options options)
    : view_(view),
      options_(std::move(options)),
      state_(std::make_shared<ClientState>(options_.mock, options_.pending_file.value_or(core::pending_file()))) {
  if (!options_.open_source) {
    if (options_.mock) {
      options_.open_source = [] { return std::make_unique<telemetry::MockSource>(); };
    } else {
      options_.open_source = [] { return std::make_unique<telemetry::FsxSource>(); };
    }
  }
  if (!options_.make_api) {
    options_.make_api = [](const std::string& address) { return std::make_shared<server::Api>(address); };
  }
  if (!options_.start_sampling) return;

  auto state = state_;
  SamplingParts parts;
  parts.running = &state->running;
  parts.mock = state->mock_;
  parts.open_source = options_.open_source;
  parts.post = [raw = state.get()](std::string kind, UiValue value) { raw->events.post(std::move(kind), std::move(value)); };
  parts.publish = [raw = state.get()](telemetry::SamplePtr s) { raw->publish(std::move(s)); };
  parts.monotonic = options_.clock.monotonic;
  parts.sleep = sleeper();
  const core::Clock clock = options_.clock;
  // `parts` only refers to the state through raw pointers: the thread owns
  // the state through `spawn`, which outlives every use here.
  spawn(state_, [parts, clock, raw = state.get()]() mutable {
    RaceSupervision supervision(*raw, clock);
    parts.on_sample = [&supervision](const telemetry::Sample& s) { supervision.on_sample(s); };
    parts.on_failure = [&supervision] { supervision.on_failure(); };
    sim_loop(parts);
  });
}

Client::~Client() { state_->running = false; }

std::function<void(double)> Client::sleeper() const {
  if (options_.sleep) return options_.sleep;
  return [raw = state_.get()](double s) { sleep_while_running(raw->running, s); };
}

void Client::drain() {
  // Messages posted while the pump runs are taken in the same run.
  while (auto m = state_->events.take()) {
    try {
      handle(*m);
    } catch (const std::exception& e) {
      view_.write(std::string(texts::MESSAGE_FAILED) + m->kind + "）：" + e.what());
    } catch (...) {
      view_.write(std::string(texts::MESSAGE_FAILED) + m->kind + "）");
    }
  }
}

void Client::handle(const UiMessage& m) {
  if (m.kind == "status") {
    view_.set_status_text(std::get<std::string>(m.value));
  } else if (m.kind == "telemetry") {
    handle_telemetry(std::get<telemetry::SamplePtr>(m.value));
  } else if (m.kind == "telemetry_error") {
    view_.set_telemetry_text(std::get<std::string>(m.value));
  } else if (m.kind == "log") {
    view_.write(std::get<std::string>(m.value));
  } else if (m.kind == "event") {
    handle_event(std::get<core::Json>(m.value));
  } else if (m.kind == "result") {
    handle_result(std::get<core::Json>(m.value));
  }
  // Any other kind is taken off the queue and ignored.
}

void Client::handle_telemetry(const telemetry::SamplePtr& s) {
  const telemetry::Sample empty;
  const telemetry::Sample& sample = s ? *s : empty;
  view_.set_telemetry_text(telemetry::format_telemetry(sample, mock()));
  const EventPair pair = state_->event_pair();
  view_.set_status_text(
      composed_status(state_->monitoring(), core::is_set(pair.event.get()), mock(), telemetry::telemetry_ready(sample)));
}

void Client::handle_event(const core::Json& v) {
  // A descriptor the client cannot use counts as no current event: the
  // detectors stay idle instead of failing on every sample.
  std::optional<std::string> problem;
  std::optional<server::GateConfig> gate;
  std::string text;
  try {
    problem = server::event_problem(v);
    if (!problem) {
      gate = server::gate_config(v);
      text = server::format_event(v);
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }

  EventPair pair;
  if (problem) {
    if (problem != logged_problem_) view_.write(texts::EVENT_INVALID + *problem);
    logged_problem_ = problem;
    text = server::format_event(core::Json());
  } else {
    logged_problem_.reset();
    if (core::is_set(v)) pair.event = std::make_shared<const core::Json>(v);
    if (gate) pair.gate = std::make_shared<const server::GateConfig>(std::move(*gate));
  }
  state_->set_event_pair(std::move(pair));

  const std::string shown = view_.event_text();
  if (text != shown) {
    if (!shown.empty()) view_.write(texts::EVENT_UPDATED + text);
    view_.set_event_text(text);
  }
}

void Client::handle_result(const core::Json& record) {
  if (auto line = server::landing_log_line(record)) view_.write(*line);
  state_->pending.append(record);
}

void Client::start() {
  // Once monitoring, the login button is disabled; a second successful
  // login would start the server threads twice.
  if (state_->monitoring()) return;
  std::string name;
  try {
    api_ = options_.make_api(view_.server_text());
    const std::string user = view_.user_text();
    const core::Json answer = api_->login(user, view_.password_text());
    if (const core::Json* display = core::member(answer, "display_name")) {
      name = display->is_string() ? display->get<std::string>() : core::to_line(*display);
    } else {
      name = user;
    }
  } catch (const std::exception& e) {
    view_.show_login_error(e.what());
    return;
  }
  view_.show_logged_in();
  view_.write(texts::LOGGED_IN + name);
  state_->monitoring_flag = true;

  auto api = api_;
  auto sleep = sleeper();
  ClientState* raw = state_.get();
  spawn(state_, [raw, api, sleep] {
    server::upload_loop(
        raw->pending, *api, raw->running, [raw](std::string text) { raw->post_log(std::move(text)); }, sleep);
  });
  spawn(state_, [raw, api, sleep] {
    event_loop(
        raw->running, [api] { return api->event_info(); },
        [raw](core::Json v) { raw->events.post("event", std::move(v)); }, sleep);
  });
}

void Client::calibrate() {
  const telemetry::SamplePtr s = state_->last_sample();
  const Calibration::Step step = calibration_.press(s.get(), mock());
  if (step.clipboard) view_.set_clipboard(*step.clipboard);
  view_.write(step.log);
}

void event_loop(const std::atomic<bool>& running, const std::function<core::Json()>& event_info,
                const std::function<void(core::Json)>& post_event, const std::function<void(double)>& sleep) {
  while (running.load()) {
    try {
      post_event(event_info());
    } catch (...) {
      // A failed poll changes nothing; the next one follows after the wait.
    }
    sleep(EVENT_POLL_S);
  }
}

}  // namespace app
