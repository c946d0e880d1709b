#pragma once
// Collects what a detector delivers through its callbacks, in order, so that
// tests can check that a result comes before the message announcing it.

#include <string>
#include <vector>

#include "core/json.h"
#include "detect/callbacks.h"

namespace detect_test {

struct Recorder {
  std::vector<core::Json> results;
  std::vector<std::string> messages;
  std::vector<std::string> order;  // "result" or the message text

  detect::ResultFn result_fn() {
    return [this](core::Json r) {
      results.push_back(std::move(r));
      order.push_back("result");
    };
  }
  detect::EventFn event_fn() {
    return [this](std::string t) {
      messages.push_back(t);
      order.push_back(std::move(t));
    };
  }
};

}  // namespace detect_test
