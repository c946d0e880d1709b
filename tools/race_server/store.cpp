/*
 * Wraps one SQLite connection for the race server: every public member takes `mutex_`, prepares a
 * `Statement`, binds its parameters, steps it and maps the rows back into `PilotRow`, `ResultRow`
 * or JSON values. Event ids are stored under `event_id_key`, which is their one-line JSON text,
 * and `json_column` parses them back on the way out. `Statement` finalises itself when it goes out
 * of scope, so an exception thrown mid-call still releases it. `replace_seed` is the only member
 * that spans several statements, and it wraps them in one transaction.
 */
#include "race_server/store.h"

#include <sqlite3.h>

#include <ctime>

#include "core/json_text.h"
#include "race_server/seed.h"

namespace race_server {

namespace {

// Run only for a writable open. IF NOT EXISTS keeps existing rows when the server restarts. The
// UNIQUE constraint on submission_id is what lets `insert_result` report a repeat, and the index
// covers the lookup in `count_accepted`.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS pilots(
  username TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  current_event TEXT             -- one-line JSON of the event id, or NULL
);
CREATE TABLE IF NOT EXISTS events(
  event_key TEXT PRIMARY KEY,    -- one-line JSON of the event id
  position INTEGER NOT NULL,
  descriptor TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens(
  token_hash TEXT PRIMARY KEY,
  username TEXT NOT NULL,
  machine_id TEXT NOT NULL,
  machine_name TEXT NOT NULL,
  version TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS results(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at TEXT NOT NULL,
  submission_id TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL,
  event_key TEXT NOT NULL,
  verdict TEXT NOT NULL,
  score TEXT,                    -- one-line JSON
  text TEXT,
  record TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS results_by_pilot_event ON results(username, event_key, verdict);
)sql";

// UTC time to the second, ending in "Z". gmtime_r writes into the local `tm` instead of shared
// static storage, and the 32-byte buffer holds the 20-character result.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// One prepared statement, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries such as the
  // result of `event_id_key` that die before `step`. The explicit length keeps embedded zero
  // bytes.
  Statement& bind(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail("bind");
    return *this;
  }
  Statement& bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail("bind");
    return *this;
  }
  Statement& bind(int index, long long value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("bind");
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
    return false;
  }
  // Returns the raw code without throwing, so `insert_result` can tell a constraint violation
  // apart from other failures.
  int step_code() { return sqlite3_step(stmt_); }
  // Reads the text before the byte count, the order SQLite needs for the count to match that text.
  // A NULL column gives an empty string.
  std::string text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p),
                                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  long long integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  [[noreturn]] void fail(const char* what) const {
    throw StoreError(std::string("database ") + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// SQL NULL becomes JSON null. Parsing with exceptions off yields a discarded value for bad text,
// which is turned into a StoreError.
Json json_column(const Statement& s, int column) {
  if (s.is_null(column)) return nullptr;
  Json value = Json::parse(s.text(column), nullptr, false);
  if (value.is_discarded()) throw StoreError("database holds a value that is not JSON");
  return value;
}

}  // namespace

// FULLMUTEX also serialises inside SQLite. A failed open can still leave a handle that carries the
// error text, so it is read and then closed.
Store::Store(const std::string& path, bool read_only) {
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  flags |= SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open database " + path + ": " + message);
  }
  try {
    // Waits up to 5000 ms on a lock held by another connection, for example a separate read-only
    // listing, before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // A read-only connection cannot set the journal or create tables, so it relies on a file that
    // a writable open already prepared.
    if (!read_only) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=FULL");
      exec(SCHEMA);
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Store::~Store() { sqlite3_close(db_); }

// May run several statements at once. SQLite allocates the error text, and it must be released
// with sqlite3_free.
void Store::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError("database: " + message);
  }
}

// BEGIN IMMEDIATE takes the write lock before anything is deleted. A repeated username or event id
// breaks a primary key, `step` throws, and the rollback leaves the earlier seed in place.
void Store::replace_seed(const std::vector<PilotRow>& pilots, const std::vector<Json>& events) {
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    exec("DELETE FROM pilots; DELETE FROM events;");
    for (const PilotRow& p : pilots) {
      Statement s(db_, "INSERT INTO pilots(username, display_name, password_hash, current_event) VALUES(?,?,?,?)");
      s.bind(1, p.username).bind(2, p.display_name).bind(3, p.password_hash);
      if (p.current_event.is_null()) s.bind_null(4); else s.bind(4, event_id_key(p.current_event));
      s.step();
    }
    // Positions count 0, 1, 2… in the order of `events`, which is what `events()` sorts by to
    // return seed order.
    long long position = 0;
    for (const Json& e : events) {
      Statement s(db_, "INSERT INTO events(event_key, position, descriptor) VALUES(?,?,?)");
      s.bind(1, event_id_key(e["id"])).bind(2, position++).bind(3, core::to_line(e));
      s.step();
    }
    // Drops the tokens of pilots missing from the new seed. Results are left alone.
    exec("DELETE FROM tokens WHERE username NOT IN (SELECT username FROM pilots)");
    exec("COMMIT");
  } catch (...) {
    // The rollback's own error is ignored so that the original exception is the one rethrown.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<PilotRow> Store::pilots() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT username, display_name, password_hash, current_event FROM pilots ORDER BY username");
  std::vector<PilotRow> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), json_column(s, 3)});
  return out;
}

std::vector<Json> Store::events() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT descriptor FROM events ORDER BY position");
  std::vector<Json> out;
  while (s.step()) out.push_back(json_column(s, 0));
  return out;
}

// `created_at` is stamped here. A repeated token_hash breaks the primary key, and `step` throws
// StoreError.
void Store::insert_token(const TokenRow& t) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO tokens(token_hash, username, machine_id, machine_name, version, created_at) "
              "VALUES(?,?,?,?,?,?)");
  s.bind(1, t.token_hash).bind(2, t.username).bind(3, t.machine_id).bind(4, t.machine_name).bind(5, t.version);
  s.bind(6, utc_now());
  s.step();
}

std::optional<std::string> Store::token_user(const std::string& token_hash) {
  std::lock_guard lock(mutex_);
  // The join returns nothing for a token whose pilot row is gone.
  Statement s(db_,
              "SELECT t.username FROM tokens t JOIN pilots p ON p.username = t.username WHERE t.token_hash = ?");
  s.bind(1, token_hash);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

namespace {
// The trailing space lets callers append a WHERE or ORDER BY clause directly.
const char* const RESULT_COLUMNS =
    "SELECT id, received_at, submission_id, username, event_key, verdict, score, text, record FROM results ";

// Column indexes follow RESULT_COLUMNS. The text column holds plain text, not JSON, so it is
// wrapped as a JSON string, and NULL becomes null.
ResultRow result_row(const Statement& s) {
  ResultRow r;
  r.id = s.integer(0);
  r.received_at = s.text(1);
  r.submission_id = s.text(2);
  r.username = s.text(3);
  r.event_id = json_column(s, 4);
  r.verdict = s.text(5);
  r.score = json_column(s, 6);
  r.text = s.is_null(7) ? Json(nullptr) : Json(s.text(7));
  r.record = s.text(8);
  return r;
}
}  // namespace

std::optional<ResultRow> Store::find_result(const std::string& submission_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string(RESULT_COLUMNS) + "WHERE submission_id = ?").c_str());
  s.bind(1, submission_id);
  if (!s.step()) return std::nullopt;
  return result_row(s);
}

long long Store::count_accepted(const std::string& username, const Json& event_id) {
  std::lock_guard lock(mutex_);
  // COUNT(*) always yields exactly one row, so the result of `step` is not checked.
  Statement s(db_, "SELECT COUNT(*) FROM results WHERE username = ? AND event_key = ? AND verdict = 'accepted'");
  s.bind(1, username).bind(2, event_id_key(event_id));
  s.step();
  return s.integer(0);
}

// The row's `id` and `received_at` are ignored: the database assigns the id and this call stamps
// the time.
bool Store::insert_result(const ResultRow& r) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO results(received_at, submission_id, username, event_key, verdict, score, text, record) "
              "VALUES(?,?,?,?,?,?,?,?)");
  s.bind(1, utc_now()).bind(2, r.submission_id).bind(3, r.username).bind(4, event_id_key(r.event_id));
  s.bind(5, r.verdict);
  if (r.score.is_null()) s.bind_null(6); else s.bind(6, core::to_line(r.score));
  if (r.text.is_string()) s.bind(7, r.text.get<std::string>()); else s.bind_null(7);
  s.bind(8, r.record);
  int rc = s.step_code();
  if (rc == SQLITE_DONE) return true;
  // Any constraint violation, such as a submission_id that is already stored, returns false
  // without throwing.
  if (rc == SQLITE_CONSTRAINT) return false;
  s.fail("insert result");
}

std::vector<ResultRow> Store::results(bool accepted_only) {
  std::lock_guard lock(mutex_);
  // Ordering by the AUTOINCREMENT id gives the order in which results were inserted.
  std::string sql = std::string(RESULT_COLUMNS) + (accepted_only ? "WHERE verdict = 'accepted' " : "") + "ORDER BY id";
  Statement s(db_, sql.c_str());
  std::vector<ResultRow> out;
  while (s.step()) out.push_back(result_row(s));
  return out;
}

}  // namespace race_server
