#pragma once
// The client core behind the window, without any toolkit: the UI message
// queue and its pump, the sampling thread with the race supervision, the
// login with the event-polling and upload threads, the handling of events
// and results, and the gate calibration. The Qt `App` owns one and gives it
// its window as a View.
//
// Threads: the constructor, `drain`, `start` and `calibrate` run on the UI
// thread. The background threads (sampling, upload, event polling) share
// only `ClientState`, which they keep alive themselves, so the client may be
// destroyed, and the process may end, while they run: they never keep the
// process alive and nothing waits for them.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/calibration.h"
#include "app/race_supervision.h"
#include "app/ui_queue.h"
#include "app/view.h"
#include "core/clock.h"
#include "server/api.h"
#include "server/pending_queue.h"
#include "telemetry/source.h"

namespace app {

inline constexpr double EVENT_POLL_S = 5.0;

// The state shared with the background threads. Every member names its
// guard; the context methods are the race supervision's view of it.
class ClientState : public SupervisionContext {
 public:
  ClientState(bool mock, std::filesystem::path pending_file);

  bool monitoring() const override { return monitoring_flag.load(); }
  bool mock() const override { return mock_; }
  EventPair event_pair() const override;
  void post_result(core::Json record) override { events.post("result", std::move(record)); }
  void post_log(std::string text) override { events.post("log", std::move(text)); }

  void set_event_pair(EventPair pair);
  telemetry::SamplePtr last_sample() const;
  void publish(telemetry::SamplePtr s);

  // Background threads that have not ended yet; tests wait on it with a bound.
  bool wait_threads_ended(double seconds) const;
  void thread_started();
  void thread_ended();

  const bool mock_;
  UiQueue events;                          // thread-safe FIFO
  std::atomic<bool> running{true};         // atomic
  std::atomic<bool> monitoring_flag{false};  // atomic; set once by the login
  server::PendingQueue pending;            // its own queue lock

 private:
  mutable std::mutex event_mutex_;
  EventPair event_pair_;  // guarded by event_mutex_
  mutable std::mutex sample_mutex_;
  telemetry::SamplePtr last_sample_;  // guarded by sample_mutex_
  mutable std::mutex threads_mutex_;
  mutable std::condition_variable threads_cv_;
  int live_threads_ = 0;  // guarded by threads_mutex_
};

class Client {
 public:
  struct Options {
    bool mock = false;
    // The source of one connection attempt; default: MockSource in simulated
    // mode, FsxSource in real mode.
    std::function<std::unique_ptr<telemetry::Source>()> open_source;
    // The server client for an address; default: server::Api(address).
    std::function<std::shared_ptr<server::Api>(const std::string&)> make_api;
    // Clocks of the supervision (wall, monotonic) and of the display
    // throttle (monotonic).
    core::Clock clock;
    // The waits of the background loops; default: sleep_while_running.
    std::function<void(double)> sleep;
    // The queue file; default core::pending_file().
    std::optional<std::filesystem::path> pending_file;
    // Tests of the pump alone leave the sampling thread out.
    bool start_sampling = true;
  };

  // Loads the pending queue and starts the sampling thread. Does not block.
  Client(View& view, Options options);
  // Clears `running` so that the background threads end after their current
  // step; does not wait for them.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The pump: handles every queued message, including those posted while it
  // runs, strictly in order. A message whose handling fails is reported in
  // the log and the pump goes on with the next.
  void drain();
  // One message, as the pump handles it.
  void handle(const UiMessage& m);

  // The login button's command: blocking login on the UI thread.
  void start();
  // The calibrate button's command.
  void calibrate();

  bool mock() const { return state_->mock_; }
  const std::shared_ptr<ClientState>& state() const { return state_; }

 private:
  void handle_telemetry(const telemetry::SamplePtr& s);
  void handle_event(const core::Json& v);
  void handle_result(const core::Json& record);
  std::function<void(double)> sleeper() const;

  View& view_;
  Options options_;
  std::shared_ptr<ClientState> state_;
  std::shared_ptr<server::Api> api_;  // replaced by every login attempt
  Calibration calibration_;           // UI thread only
  // The last invalid-descriptor problem logged, so that a poll repeating it
  // does not log it again. UI thread only.
  std::optional<std::string> logged_problem_;
};

// Body of the event-polling thread: while `running` is set, posts
// ("event", event_info()) and waits EVENT_POLL_S; a failing poll posts
// nothing.
void event_loop(const std::atomic<bool>& running, const std::function<core::Json()>& event_info,
                const std::function<void(core::Json)>& post_event, const std::function<void(double)>& sleep);

}  // namespace app
