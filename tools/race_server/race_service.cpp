/*
 * Carries out login, the current-event query and result submission against a Store, after
 * apply_seed has hashed the seed's passwords and written its pilots and events. The constructor
 * copies pilots and events into maps that are only read afterwards. Every authenticated call
 * passes through pilot_of, which turns a bearer token into a username through the stored token
 * digest. submit checks the record in a fixed order (repeat, event, kind and shape, course
 * identity, kind rules) before taking submit_mutex_ to count attempts and insert, so the attempt
 * limit is tested and used under one lock.
 */
#include "race_server/race_service.h"

#include <algorithm>
#include <future>
#include <thread>

#include "core/json_limited.h"
#include "core/json_text.h"
#include "race_server/course_check.h"
#include "race_server/credentials.h"
#include "race_server/verdict.h"

namespace race_server {

namespace {

// Same shape as a login token's hex, but half as long.
constexpr std::size_t SUBMISSION_ID_LENGTH = 32;

Reply fail(int status, const std::string& error) { return {status, Json{{"error", error}}}; }

// Accepts only a text of exactly 32 lower-case hex digits; a number or upper-case digits fail.
bool submission_id_form(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != SUBMISSION_ID_LENGTH) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Parses a request body; nothing when it is not a JSON object.
std::optional<Json> json_object(const std::string& body) {
  Json doc = core::parse_json_limited_or_discarded(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// A text from the request for the log: quoted and escaped, so that a name
// cannot forge log lines.
std::string for_log(const std::string& text) { return core::quoted(text); }

std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : core::to_line(id); }

}  // namespace

// Rows start with an empty hash, filled in batch by batch below before the store sees them.
void apply_seed(Store& store, const Seed& seed) {
  // Each hash takes a good part of a second on purpose: hash on every core,
  // a batch at a time, so that start-up stays short and memory bounded.
  std::vector<PilotRow> rows;
  for (const SeedPilot& p : seed.pilots) rows.push_back({p.username, p.display_name, "", p.current_event});
  // hardware_concurrency may report 0, so the batch is at least 1; with 8 cores and 20 pilots the
  // batches are 8, 8 and 4.
  const std::size_t batch = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t first = 0; first < rows.size(); first += batch) {
    std::vector<std::future<std::string>> hashes;
    for (std::size_t i = first; i < std::min(rows.size(), first + batch); ++i) {
      hashes.push_back(std::async(std::launch::async, hash_password, std::cref(seed.pilots[i].password)));
    }
    // Futures are awaited in order; hashes[i] belongs to pilot first + i, the same index it was
    // started for.
    for (std::size_t i = 0; i < hashes.size(); ++i) rows[first + i].password_hash = hashes[i].get();
  }
  store.replace_seed(rows, seed.events);
}

RaceService::RaceService(Store& store, LogFn log) : store_(store), log_(std::move(log)) {
  // Pilots are keyed by username, which is how login and pilot_of look them up.
  for (PilotRow& p : store_.pilots()) pilots_.emplace(p.username, std::move(p));
  // Events are keyed by event_id_key, the id's JSON text, so the number 3 and the text "3" are
  // different events.
  for (Json& e : store_.events()) events_.emplace(event_id_key(e["id"]), std::move(e));
}

const std::string& RaceService::dummy_hash() {
  // call_once makes concurrent first logins share one hash; it hashes a fresh random token that is
  // never kept, so no password matches it.
  std::call_once(dummy_once_, [this] { dummy_hash_ = hash_password(new_token()); });
  return dummy_hash_;
}

void RaceService::log(const std::string& line) const {
  if (log_) log_(line);
}

Reply RaceService::login(const std::string& body) {
  auto request = json_object(body);
  if (!request) return fail(400, "登录请求必须是 JSON 对象");
  // All five fields must be present and texts before anything else is read; the later get_ref and
  // get calls rely on it.
  for (const char* key : {"username", "password", "machine_id", "machine_name", "version"}) {
    const Json* value = core::member(*request, key);
    if (value == nullptr) return fail(400, std::string("登录请求缺少 ") + key);
    if (!value->is_string()) return fail(400, std::string("登录请求的 ") + key + " 必须是文本");
  }
  const std::string& username = (*request)["username"].get_ref<const std::string&>();
  const std::string& password = (*request)["password"].get_ref<const std::string&>();
  const Reply refused = fail(401, "用户名或密码错误");
  // Overlong input gets the same 401 as a wrong password and is never hashed.
  if (username.size() > MAX_USERNAME_BYTES || password.size() > MAX_PASSWORD_BYTES) {
    log("login refused: overlong name or password");
    return refused;
  }

  auto pilot = pilots_.find(username);
  bool ok = false;
  {
    // Known and unknown names both pass through the lock and one verification, so both take about
    // the same time.
    std::lock_guard lock(login_mutex_);
    if (pilot == pilots_.end()) {
      // The result is discarded; ok stays false for an unknown name.
      verify_password(dummy_hash(), password);
    } else {
      ok = verify_password(pilot->second.password_hash, password);
    }
  }
  if (!ok) {
    log("login refused for " + for_log(username));
    return refused;
  }

  const std::string token = new_token();
  // Only the token's digest is stored; the token itself goes to the client once, in the answer.
  store_.insert_token({token_digest(token), username, (*request)["machine_id"].get<std::string>(),
                       (*request)["machine_name"].get<std::string>(), (*request)["version"].get<std::string>()});
  log("login: " + for_log(username) + " on " + for_log((*request)["machine_name"].get<std::string>()) +
      ", client " + for_log((*request)["version"].get<std::string>()));
  // pilot is a valid iterator here because ok can only be true in the branch that found it.
  return {200, Json{{"token", token}, {"display_name", pilot->second.display_name}}};
}

std::optional<std::string> RaceService::pilot_of(const std::string* authorization, Reply& refusal) {
  // The scheme must match exactly, capital B and one space.
  static const std::string SCHEME = "Bearer ";
  if (authorization == nullptr) {
    refusal = fail(401, "请先登录");
    return std::nullopt;
  }
  const std::string& header = *authorization;
  // Requiring more than the scheme refuses a bare "Bearer "; token_form then demands the 64 hex
  // digits before any lookup.
  if (header.size() <= SCHEME.size() || header.compare(0, SCHEME.size(), SCHEME) != 0 ||
      !token_form(header.substr(SCHEME.size()))) {
    refusal = fail(401, "登录凭据无效，请重新登录");
    return std::nullopt;
  }
  auto username = store_.token_user(token_digest(header.substr(SCHEME.size())));
  // A stored token whose user is not among the loaded pilots is refused like an unknown one.
  if (!username || pilots_.count(*username) == 0) {
    refusal = fail(401, "登录凭据无效，请重新登录");
    return std::nullopt;
  }
  return username;
}

const Json* RaceService::current_event_of(const std::string& username) const {
  // at() cannot throw for names from pilot_of, which has already checked that the pilot exists.
  const PilotRow& pilot = pilots_.at(username);
  if (pilot.current_event.is_null()) return nullptr;
  auto event = events_.find(event_id_key(pilot.current_event));
  // A current_event id missing from the events map reads as no event.
  return event == events_.end() ? nullptr : &event->second;
}

Json RaceService::event_for(const std::string& username, const Json& event) {
  // The count is for this pilot and this event id only.
  const long long used = store_.count_accepted(username, event["id"]);
  const bool after_attempts = event.contains("max_attempts");
  Json out = Json::object();
  bool placed = false;
  // Example: with keys id, max_attempts, course in that order, used follows max_attempts; without
  // max_attempts it goes in just before course, and with neither it is appended by the test below.
  for (auto it = event.begin(); it != event.end(); ++it) {
    if (!placed && !after_attempts && it.key() == "course") {
      out["used"] = used;
      placed = true;
    }
    out[it.key()] = it.value();
    if (!placed && after_attempts && it.key() == "max_attempts") {
      out["used"] = used;
      placed = true;
    }
  }
  if (!placed) out["used"] = used;
  return out;
}

Reply RaceService::current_event(const std::string* authorization) {
  Reply refusal;
  auto username = pilot_of(authorization, refusal);
  if (!username) return refusal;
  const Json* event = current_event_of(*username);
  // Having no current event is a success with a null event, not an error.
  if (event == nullptr) return {200, Json{{"event", nullptr}}};
  return {200, Json{{"event", event_for(*username, *event)}}};
}

Reply RaceService::submit(const std::string* authorization, const std::string& body) {
  Reply refusal;
  auto username = pilot_of(authorization, refusal);
  if (!username) return refusal;
  auto parsed = json_object(body);
  if (!parsed) return fail(400, "结果必须是 JSON 对象");
  const Json& record = *parsed;

  const Json* submission = core::member(record, "submission_id");
  if (submission == nullptr || !submission_id_form(*submission)) {
    return fail(400, "结果格式错误：submission_id 必须是 32 位小写十六进制文本");
  }
  const std::string submission_id = submission->get<std::string>();

  // A repeat is answered before anything else is tested: the first sending
  // may have been stored while its answer was lost, and the event or the
  // attempts may have moved on since.
  auto duplicate_reply = [&](const ResultRow& row) -> Reply {
    // The same id from another pilot is a conflict, never a repeat.
    if (row.username != *username) return fail(409, "submission_id 已被其他飞行员使用");
    Json answer{{"duplicate", true}, {"submission_id", submission_id}, {"verdict", row.verdict}};
    // text and score are copied only when the stored row has them, so an ignored row answers with
    // its verdict alone.
    if (row.text.is_string()) answer["text"] = row.text;
    if (!row.score.is_null()) answer["score"] = row.score;
    return {200, answer};
  };
  if (auto stored = store_.find_result(submission_id)) return duplicate_reply(*stored);

  const Json* event_id = core::member(record, "event_id");
  if (event_id == nullptr) return fail(400, "结果格式错误：缺少 event_id");
  const Json* event = current_event_of(*username);
  if (event == nullptr) return fail(409, "当前没有进行中的赛事，成绩不予受理");
  // JSON equality: a record with event_id "3" does not match an event whose id is 3.
  if (*event_id != (*event)["id"]) {
    return fail(409, "这条成绩属于赛事 " + id_text(*event_id) + "，不是当前赛事 " + id_text((*event)["id"]));
  }

  auto kind = record_kind(record);
  if (!kind) return fail(400, "结果格式错误：status 必须不存在、为 \"crashed\" 或 \"finished\"");
  if (auto problem = record_shape_problem(*kind, record)) return fail(400, *problem);

  const Json* course = core::member(*event, "course");
  const bool has_course = core::is_set(course);
  const Json* mode = core::member(*event, "mode");
  // Only a mode that is the text "time" makes a time race; a missing or non-text mode does not.
  const bool time_race = mode != nullptr && mode->is_string() && mode->get<std::string>() == "time";
  // Course finishes are checked as a whole by course_finish_problem; other records on a course
  // event only need any course_id or course_revision they carry to match, and may leave both out.
  if (has_course && *kind != RecordKind::course_finish) {
    for (const char* key : {"course_id", "course_revision"}) {
      const Json* value = core::member(record, key);
      // The record's course_id is compared with the course's id, course_revision with its
      // revision.
      const Json& expected = (*course)[std::string(key) == "course_id" ? "id" : "revision"];
      if (value != nullptr && *value != expected) return fail(409, std::string(key) + " 与当前赛道不符");
    }
  }

  bool ignored = false;
  switch (*kind) {
    case RecordKind::landing:
      // Time races and official courses are decided by gates and
      // checkpoints; a touchdown there scores nothing.
      ignored = time_race || has_course;
      break;
    case RecordKind::crash:
      break;
    case RecordKind::gate_finish:
      // A gate finish passes only on a time race without a course.
      if (has_course) return fail(422, "本赛事为官方赛道，完成成绩必须附带检查点证明");
      if (!time_race) return fail(422, "本赛事不是计时赛，不接受过门计时成绩");
      break;
    case RecordKind::course_finish:
      if (auto problem = course_finish_problem(*event, record)) {
        // The refusal reason also goes to the log, with the name quoted.
        log("course finish refused for " + for_log(*username) + ": " + *problem);
        return fail(422, *problem);
      }
      break;
  }

  ResultRow row;
  row.submission_id = submission_id;
  row.username = *username;
  row.event_id = (*event)["id"];
  // The body is stored as received, not as re-serialised JSON.
  row.record = body;
  // The lock lasts until return, so counting attempts and inserting happen without another
  // submission in between.
  std::lock_guard lock(submit_mutex_);
  if (ignored) {
    row.verdict = "ignored";
    // A failed insert means the id was stored meanwhile; the stored row is answered as a repeat.
    if (!store_.insert_result(row)) return duplicate_reply(*store_.find_result(submission_id));
    log("result ignored for " + for_log(*username) + " in event " + id_text(row.event_id));
    // An ignored result uses no attempt: it returns before the count below.
    return {200, Json{{"ignored", true}, {"mode", mode != nullptr ? *mode : Json(nullptr)}}};
  }

  const Json* max_attempts = core::member(*event, "max_attempts");
  const long long used = store_.count_accepted(*username, row.event_id);
  // Example: max_attempts 3 with 3 accepted results gives 403; max_attempts 0 refuses every scored
  // result.
  if (core::is_set(max_attempts) && used >= max_attempts->get<long long>()) {
    return fail(403, "本赛事的 " + core::to_line(*max_attempts) + " 次机会已经用完");
  }
  // The course's laps go to the verdict only when the event has a course; otherwise null.
  const Verdict verdict = accepted_verdict(*kind, record, has_course ? (*course)["laps"] : Json(nullptr));
  row.verdict = "accepted";
  row.text = verdict.text;
  row.score = verdict.score;
  if (!store_.insert_result(row)) return duplicate_reply(*store_.find_result(submission_id));
  log("result accepted for " + for_log(*username) + " in event " + id_text(row.event_id) + ": " + verdict.text);
  // used counts this result too, as the insert has just succeeded.
  return {200, Json{{"text", verdict.text}, {"score", verdict.score}, {"used", used + 1}}};
}

}  // namespace race_server
