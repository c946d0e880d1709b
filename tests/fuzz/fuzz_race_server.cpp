// Fuzz target: the race server's request handling without sockets, as the
// HTTP side hands requests to it. Three pilots are logged in once, each in
// one of the demo seed's events (a landing event, a time race and an
// official course; no attempt limit, so that every input reaches the
// verdict). The first input byte chooses the exchange, the second the
// pilot; the rest is the request body:
//   0  login with the body (a complete login with the five members is
//      skipped: its password hash takes a good part of a second on purpose);
//   1  the pilot's current event with the body as the Authorization value;
//   2  a submission of the body as it is;
//   3  a submission of the body with a new submission_id when it is a JSON
//      object, so that results are judged rather than found as repeats.
// Every answer must have a status, and every answer of 400 or above an
// `error` text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_limited.h"
#include "core/json_text.h"
#include "race_server/credentials.h"
#include "race_server/race_service.h"
#include "race_server/seed.h"
#include "race_server/store.h"

#ifndef QUORVEL_DEMO_SEED
#error QUORVEL_DEMO_SEED must name the demo seed file
#endif

namespace {

using race_server::Json;

constexpr const char* PASSWORD = "fuzz-password";

struct World {
  race_server::Store store{":memory:"};
  std::unique_ptr<race_server::RaceService> service;
  std::vector<std::string> authorizations;  // "Bearer {token}" per pilot
  unsigned long long next_id = 0;

  World() {
    race_server::sodium_ready();
    race_server::Seed seed = race_server::load_seed(QUORVEL_DEMO_SEED, [](const std::string&) {
      return std::optional<std::string>(PASSWORD);
    });
    seed.pilots.clear();
    for (Json& event : seed.events) {
      event.erase("max_attempts");
      seed.pilots.push_back({"pilot" + core::to_line(event["id"]), "Pilot", PASSWORD, event["id"]});
    }
    race_server::apply_seed(store, seed);
    service = std::make_unique<race_server::RaceService>(store);
    for (const auto& pilot : seed.pilots) {
      const Json login{{"username", pilot.username}, {"password", PASSWORD}, {"machine_id", "m"},
                       {"machine_name", "fuzz"}, {"version", "0.5-live-data"}};
      const race_server::Reply reply = service->login(core::to_line(login));
      if (reply.status != 200) std::abort();
      authorizations.push_back("Bearer " + reply.body["token"].get<std::string>());
    }
  }

  std::string fresh_submission_id() {
    char id[33];
    std::snprintf(id, sizeof id, "%032llx", ++next_id);
    return id;
  }
};

World& world() {
  static World w;
  return w;
}

bool complete_login(const std::string& body) {
  const Json doc = core::parse_json_limited_or_discarded(body);
  if (!doc.is_object()) return false;
  for (const char* key : {"username", "password", "machine_id", "machine_name", "version"}) {
    const Json* value = core::member(doc, key);
    if (value == nullptr || !value->is_string()) return false;
  }
  return true;
}

void check(const race_server::Reply& reply) {
  if (reply.status < 200 || reply.status > 599) std::abort();
  if (reply.status >= 400) {
    const Json* error = core::member(reply.body, "error");
    if (error == nullptr || !error->is_string()) std::abort();
  }
  (void)core::to_line(reply.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = world();
  const std::string& authorization = w.authorizations[data[1] % w.authorizations.size()];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 4) {
    case 0:
      if (!complete_login(body)) check(w.service->login(body));
      break;
    case 1:
      check(w.service->current_event(&body));
      check(w.service->current_event(&authorization));
      break;
    case 2:
      check(w.service->submit(&authorization, body));
      break;
    case 3: {
      Json doc = core::parse_json_limited_or_discarded(body);
      if (doc.is_object()) {
        doc["submission_id"] = w.fresh_submission_id();
        body = core::to_line(doc);
      }
      check(w.service->submit(&authorization, body));
      break;
    }
  }
  return 0;
}
