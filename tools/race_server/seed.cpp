/*
 * Reads the seed file and checks it into a Seed, throwing SeedError with a location such as
 * "pilots[2]" at the first problem. Events are checked first, each against the course rules and
 * the client's own event_problem, with ids unique by event_id_key. Pilots come next, because each
 * current_event must name one of those events. Passwords come from an environment variable (via an
 * EnvLookup) or from a file resolved against the seed's directory, never from the seed itself.
 */
#include "race_server/seed.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/json_text.h"
#include "server/event.h"

namespace race_server {

namespace {

// A JSON float such as 2.0 is not a whole number here, even though its value is.
bool is_whole_number(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

std::string read_file(const std::filesystem::path& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SeedError(what + ": cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // bad() reports a failed read; an empty file still gives an empty text.
  if (in.bad()) throw SeedError(what + ": cannot read " + path.string());
  return text.str();
}

// A password file holds the password and at most one line end after it,
// which is not part of the password.
std::string strip_line_end(std::string text) {
  // The newline goes first, then a carriage return: "pw\r\n" becomes "pw", but "pw\n\n" keeps one
  // "\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void check_course(const Json& course, const std::string& where) {
  if (!course.is_object()) throw SeedError(where + ": course must be an object or null");
  for (const char* key : {"id", "revision", "name", "laps", "checkpoints"}) {
    if (!course.contains(key)) throw SeedError(where + ": course lacks \"" + key + "\"");
  }
  const Json& id = course["id"];
  const Json& revision = course["revision"];
  if (!(id.is_number() || id.is_string())) throw SeedError(where + ": course id must be a number or a text");
  if (!(revision.is_number() || revision.is_string())) {
    throw SeedError(where + ": course revision must be a number or a text");
  }
  if (!course["name"].is_string()) throw SeedError(where + ": course name must be a text");
  // laps of 0, negative or written as 1.0 are refused.
  if (!is_whole_number(course["laps"]) || course["laps"].get<long long>() < 1) {
    throw SeedError(where + ": course laps must be a whole number of at least 1");
  }
  const Json& points = course["checkpoints"];
  // Each checkpoint needs an id of any JSON type, plus texts for kind and name.
  if (!points.is_array() || points.empty()) throw SeedError(where + ": course checkpoints must be a non-empty array");
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string at = where + ": checkpoint " + std::to_string(i);
    if (!points[i].is_object()) throw SeedError(at + " must be an object");
    if (!points[i].contains("id")) throw SeedError(at + " lacks \"id\"");
    if (!points[i].contains("kind") || !points[i]["kind"].is_string()) throw SeedError(at + " lacks a text \"kind\"");
    if (!points[i].contains("name") || !points[i]["name"].is_string()) throw SeedError(at + " lacks a text \"name\"");
  }
}

Json check_event(const Json& event, std::size_t index) {
  const std::string where = "events[" + std::to_string(index) + "]";
  if (!event.is_object() || event.empty()) throw SeedError(where + " must be a non-empty object");
  if (!event.contains("id") || !(event["id"].is_number() || event["id"].is_string())) {
    throw SeedError(where + ": id must be a number or a text");
  }
  // used is added per pilot by event_for, so a seeded value would be overwritten or misleading.
  if (event.contains("used")) throw SeedError(where + ": \"used\" is counted by the server and must not be seeded");
  // A null max_attempts is allowed and skips the test; 0 passes as a whole number.
  if (event.contains("max_attempts") && !event["max_attempts"].is_null()) {
    if (!is_whole_number(event["max_attempts"]) || event["max_attempts"].get<long long>() < 0) {
      throw SeedError(where + ": max_attempts must be a whole number of at least 0");
    }
  }
  if (core::member_set(event, "course")) check_course(event["course"], where);
  // The client's own reading of the descriptor: the seed must give events
  // that the client can show and use. `used` is added as the server would.
  Json with_used = event;
  // Only the copy gets used = 0 for event_problem; the returned event stays as seeded.
  with_used["used"] = 0;
  if (auto problem = server::event_problem(with_used)) throw SeedError(where + ": " + *problem);
  return event;
}

SeedPilot check_pilot(const Json& pilot, std::size_t index, const std::filesystem::path& base_dir,
                      const EnvLookup& env, const std::vector<Json>& events) {
  const std::string where = "pilots[" + std::to_string(index) + "]";
  if (!pilot.is_object()) throw SeedError(where + " must be an object");
  // Either key present is refused, whatever its value.
  if (pilot.contains("password") || pilot.contains("password_hash")) {
    throw SeedError(where + ": the seed never holds a password; name \"password_env\" or \"password_file\"");
  }
  SeedPilot out;
  if (!pilot.contains("username") || !pilot["username"].is_string() || pilot["username"].get<std::string>().empty()) {
    throw SeedError(where + ": username must be a non-empty text");
  }
  out.username = pilot["username"].get<std::string>();
  // The limit matches the one login applies, so a seeded name is never too long to log in.
  if (out.username.size() > MAX_USERNAME_BYTES) throw SeedError(where + ": username is too long");
  // display_name defaults to the username.
  out.display_name = out.username;
  if (pilot.contains("display_name")) {
    if (!pilot["display_name"].is_string()) throw SeedError(where + ": display_name must be a text");
    out.display_name = pilot["display_name"].get<std::string>();
  }

  const bool from_env = pilot.contains("password_env");
  const bool from_file = pilot.contains("password_file");
  // Equal flags mean both or neither were named, and both cases are refused.
  if (from_env == from_file) throw SeedError(where + ": name exactly one of \"password_env\" and \"password_file\"");
  if (from_env) {
    const Json& name = pilot["password_env"];
    if (!name.is_string() || name.get<std::string>().empty()) throw SeedError(where + ": password_env must be a name");
    auto value = env(name.get<std::string>());
    if (!value) throw SeedError(where + ": environment variable " + name.get<std::string>() + " is not set");
    out.password = *value;
  } else {
    const Json& name = pilot["password_file"];
    if (!name.is_string() || name.get<std::string>().empty()) throw SeedError(where + ": password_file must be a path");
    std::filesystem::path path = name.get<std::string>();
    // base_dir is the seed file's parent; for a bare "seed.json" it is empty, so a relative path
    // stays relative to the working directory.
    if (path.is_relative()) path = base_dir / path;
    out.password = strip_line_end(read_file(path, where + ": password_file"));
  }
  // An environment variable that is set but empty ends here.
  if (out.password.empty()) throw SeedError(where + ": the password of " + out.username + " is empty");
  // Same bound as login, so a seeded password is never refused at login for length.
  if (out.password.size() > MAX_PASSWORD_BYTES) throw SeedError(where + ": the password is too long");

  out.current_event = nullptr;
  if (pilot.contains("current_event") && !pilot["current_event"].is_null()) {
    const Json& id = pilot["current_event"];
    bool found = false;
    // Ids are compared by event_id_key, so a pilot's "3" does not find an event with id 3.
    for (const Json& e : events) found = found || event_id_key(e["id"]) == event_id_key(id);
    if (!found) throw SeedError(where + ": current_event " + core::to_line(id) + " is not an event of the seed");
    out.current_event = id;
  }
  return out;
}

}  // namespace

// An unset variable gives nothing; a variable set to an empty value gives an empty text.
std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The id's JSON text is the key, keeping numbers and texts with the same digits apart.
std::string event_id_key(const Json& event_id) { return core::to_line(event_id); }

// events may be left out, meaning no events; pilots must be an array.
Seed parse_seed(const Json& doc, const std::filesystem::path& base_dir, const EnvLookup& env) {
  if (!doc.is_object()) throw SeedError("the seed must be a JSON object with \"pilots\" and \"events\"");
  Seed seed;
  const Json* events = core::member(doc, "events");
  if (events != nullptr && !events->is_array()) throw SeedError("\"events\" must be an array");
  std::set<std::string> event_ids;
  if (events != nullptr) {
    for (std::size_t i = 0; i < events->size(); ++i) {
      seed.events.push_back(check_event((*events)[i], i));
      // The event is checked before its id is tested for repeats, so a malformed event is reported
      // first.
      if (!event_ids.insert(event_id_key((*events)[i]["id"])).second) {
        throw SeedError("events[" + std::to_string(i) + "]: the id " + core::to_line((*events)[i]["id"]) +
                        " is used twice");
      }
    }
  }
  const Json* pilots = core::member(doc, "pilots");
  if (pilots == nullptr || !pilots->is_array()) throw SeedError("\"pilots\" must be an array");
  std::set<std::string> names;
  for (std::size_t i = 0; i < pilots->size(); ++i) {
    seed.pilots.push_back(check_pilot((*pilots)[i], i, base_dir, env, seed.events));
    if (!names.insert(seed.pilots.back().username).second) {
      throw SeedError("pilots[" + std::to_string(i) + "]: the username " + seed.pilots.back().username +
                      " is used twice");
    }
  }
  return seed;
}

Seed load_seed(const std::filesystem::path& file, const EnvLookup& env) {
  const std::string text = read_file(file, "seed");
  // Parsing does not throw; invalid JSON comes back discarded and is reported with the file name.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw SeedError("seed " + file.string() + " is not valid JSON");
  // Relative password_file paths resolve against the seed file's directory.
  return parse_seed(doc, file.parent_path(), env);
}

}  // namespace race_server
