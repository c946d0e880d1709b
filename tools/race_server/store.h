#pragma once
// The race server's SQLite database: pilots and events from the seed, login
// tokens (hashed) and every result the server kept.
//
// One connection, guarded by an internal mutex: any thread may call any
// member. Writes are durable when a call returns (WAL journal, synchronous
// FULL), because the client drops a result from its queue as soon as the
// server has answered. Errors throw StoreError.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

struct sqlite3;

namespace race_server {

using core::Json;

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PilotRow {
  std::string username;
  std::string display_name;
  std::string password_hash;  // Argon2id, in libsodium's encoded form
  Json current_event;         // event id or null
};

struct TokenRow {
  std::string token_hash;  // hex of the token's BLAKE2b digest; the token itself is never stored
  std::string username;
  std::string machine_id;
  std::string machine_name;
  std::string version;
};

// A result that the server kept: verdict "accepted" or "ignored".
struct ResultRow {
  long long id = 0;
  std::string received_at;  // UTC, ISO 8601
  std::string submission_id;
  std::string username;
  Json event_id;
  std::string verdict;
  Json score;   // number, or null for an ignored result
  Json text;    // text, or null for an ignored result
  std::string record;  // the record exactly as it arrived
};

class Store {
 public:
  // Opens or creates the database file. `read_only` opens an existing file
  // for reading only (the results listing).
  explicit Store(const std::string& path, bool read_only = false);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Replaces all pilots and events by the seed's, in one transaction.
  // Tokens of pilots that are no longer seeded stop working; results stay.
  void replace_seed(const std::vector<PilotRow>& pilots, const std::vector<Json>& events);

  std::vector<PilotRow> pilots();
  std::vector<Json> events();  // in seed order

  void insert_token(const TokenRow& token);
  // The pilot that holds the token with this hash, when the pilot still exists.
  std::optional<std::string> token_user(const std::string& token_hash);

  std::optional<ResultRow> find_result(const std::string& submission_id);
  // Accepted results of a pilot for an event (the attempts used).
  long long count_accepted(const std::string& username, const Json& event_id);
  // Stores a result; false when the submission_id is already stored.
  bool insert_result(const ResultRow& row);
  // Results in the order received; with `accepted_only`, the accepted ones.
  std::vector<ResultRow> results(bool accepted_only);

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;  // guarded by mutex_
  std::mutex mutex_;
};

}  // namespace race_server
