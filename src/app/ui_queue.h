#pragma once
// The UI message queue: the only road from the background threads to the
// window. An unbounded FIFO of (kind, value) pairs; any thread posts, the UI
// thread takes. Posting never blocks for longer than the short critical
// section of one push and never fails for lack of room.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "telemetry/sample.h"

namespace app {

// The value of a UI message: a text ("status", "telemetry_error", "log"), a
// sample ("telemetry") or a JSON value ("event": descriptor or null,
// "result": a Result record). Values are immutable once posted.
using UiValue = std::variant<std::string, telemetry::SamplePtr, core::Json>;

struct UiMessage {
  std::string kind;
  UiValue value;
};

class UiQueue {
 public:
  // Any thread. Appends at the tail.
  void post(std::string kind, UiValue value);
  // UI thread. The message at the head, or nothing when the queue is empty.
  std::optional<UiMessage> take();
  // Any thread; for tests and diagnostics.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<UiMessage> messages_;  // guarded by mutex_
};

}  // namespace app
