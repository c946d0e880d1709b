#pragma once
// The race server's three exchanges, apart from HTTP: login, the pilot's
// current event and the result submission. Each takes the request as it
// arrived (the Authorization header's value, the body's text) and returns
// the status and the JSON answer; every answer of 400 or above holds an
// `error` text in words for the pilot.
//
// Any thread, many at once: pilots and events are read once at construction
// and never change; the store guards itself; submissions are decided one at a
// time so that two of them never both take the last attempt. The log
// receives one line per login and per result; it never sees a password or a
// token.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "race_server/seed.h"
#include "race_server/store.h"

namespace race_server {

using core::Json;

struct Reply {
  int status = 200;
  Json body;
};

using LogFn = std::function<void(const std::string& line)>;

// Hashes the seed's passwords and makes the seed's pilots and events the
// store's. Call sodium_ready() first.
void apply_seed(Store& store, const Seed& seed);

class RaceService {
 public:
  explicit RaceService(Store& store, LogFn log = {});

  Reply login(const std::string& body);
  // `authorization`: the Authorization header's value, or null when absent.
  Reply current_event(const std::string* authorization);
  Reply submit(const std::string* authorization, const std::string& body);

  // The descriptor as the pilot receives it: the seeded event with `used`,
  // the pilot's accepted results for it, after `max_attempts` (or before
  // `course`, or last, when the event has no `max_attempts`).
  Json event_for(const std::string& username, const Json& event);

 private:
  // The pilot named by a valid bearer token, or the 401 answer.
  std::optional<std::string> pilot_of(const std::string* authorization, Reply& refusal);
  const Json* current_event_of(const std::string& username) const;
  void log(const std::string& line) const;
  // Made at the first login of an unknown name, not at start.
  const std::string& dummy_hash();

  Store& store_;
  LogFn log_;
  std::map<std::string, PilotRow> pilots_;  // by username; read-only after construction
  std::map<std::string, Json> events_;      // by event_id_key; read-only after construction
  std::string dummy_hash_;  // verified for unknown names, so they take as long as known ones; set once
  std::once_flag dummy_once_;
  std::mutex login_mutex_;                  // one Argon2 verification at a time bounds memory use
  std::mutex submit_mutex_;                 // guards the attempt count between its test and the insert
};

}  // namespace race_server
