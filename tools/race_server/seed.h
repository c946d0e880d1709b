#pragma once
// The seed file of the race server: the pilots and events that the server
// loads into its database at every start.
//
// The seed never holds a password. Each pilot names where the password comes
// from: an environment variable ("password_env") or a file ("password_file",
// relative to the seed's folder). The server hashes it at start and keeps
// only the hash. Loading is single-threaded and happens before serving.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace race_server {

using core::Json;

// A seed that cannot be used; the message names the member and the reason.
class SeedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest user name and password that the server accepts, in bytes.
inline constexpr std::size_t MAX_USERNAME_BYTES = 64;
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

struct SeedPilot {
  std::string username;
  std::string display_name;
  std::string password;  // clear text, only until the server has hashed it
  Json current_event;    // the `id` of the pilot's current event, or null
};

struct Seed {
  std::vector<SeedPilot> pilots;
  std::vector<Json> events;  // Event descriptors as the client reads them, without `used`
};

// Looks up an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_env(const std::string& name);

// Reads and checks a seed file. Throws SeedError.
Seed load_seed(const std::filesystem::path& file, const EnvLookup& env = process_env);

// Checks a parsed seed document; password files are read relative to
// `base_dir`. Throws SeedError.
Seed parse_seed(const Json& doc, const std::filesystem::path& base_dir, const EnvLookup& env = process_env);

// The text that identifies an event id in the database: its one-line JSON
// form, so that the number 7 and the text "7" stay different events.
std::string event_id_key(const Json& event_id);

}  // namespace race_server
