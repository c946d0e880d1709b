/*
 * Checks, formats and reads an event descriptor held as JSON. format_event first runs
 * event_problem, so the members it reads directly are known to be present and of the right type.
 * event_problem uses gate_config to decide whether the gates of a timed event without a course
 * must be checked. event_key builds a five-element array from canonical forms of the members and
 * returns its one-line text.
 */
#include "server/event.h"

#include <algorithm>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/number_text.h"

namespace server {

namespace {

using core::is_set;
using core::member;
using core::member_set;

// A member's value as the event line shows it: texts as they are, numbers in
// their plain decimal form.
std::string piece_text(const Json& v) {
  // Text is shown without quotes, so "abc" gives abc. A boolean gives True or False, null gives
  // None, and numbers and other values give their to_line text.
  switch (v.type()) {
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::null: return "None";
    default: return core::to_line(v);
  }
}

bool is_number(const Json* v) { return v != nullptr && v->is_number(); }

// max(a - b, 0) with integer arithmetic when both are integers.
Json attempts_left(const Json& max_attempts, const Json& used) {
  // Integer operands keep the result an integer: max 3 and used 1 give 2, and max 3 and used 5
  // give 0. If either operand is a floating number, both are subtracted as doubles, so 3.5 and 1
  // give 2.5.
  if (max_attempts.is_number_integer() && used.is_number_integer()) {
    auto left = max_attempts.get<std::int64_t>() - used.get<std::int64_t>();
    return left < 0 ? Json(0) : Json(left);
  }
  double left = max_attempts.get<double>() - used.get<double>();
  return left < 0 ? Json(0) : Json(left);
}

// The canonical text of a key member: numbers compare as numbers, so 3 and
// 3.0 give the same text; an absent member is null.
Json canonical(const Json* v) {
  if (v == nullptr) return nullptr;
  // Turning every number into a double makes 3 and 3.0 the same value. Array elements are
  // canonicalised one by one, and every other value is kept as it is.
  if (v->is_number()) return v->get<double>();
  if (v->is_array()) {
    Json out = Json::array();
    for (const auto& e : *v) out.push_back(canonical(&e));
    return out;
  }
  return *v;
}

std::optional<std::string> gate_problem(const Json& event, const char* key) {
  const Json* gate = member(event, key);
  // An explicit null counts as missing, so a null finish_gate is rejected here even though
  // gate_config accepts it.
  if (gate == nullptr || gate->is_null()) return std::string("缺少成员 ") + key;
  if (!gate->is_array() || gate->size() != 4) return std::string(key) + " 必须是四个数字";
  for (const auto& n : *gate)
    if (!n.is_number()) return std::string(key) + " 必须是四个数字";
  return std::nullopt;
}

}  // namespace

std::string format_event(const Json& event) {
  // A descriptor that is not set gives the no-event line and never throws.
  if (!is_set(event)) return "当前没有进行中的赛事";
  if (auto problem = event_problem(event)) throw core::DataError("赛事数据无效：" + *problem);

  std::vector<std::string> pieces;
  pieces.push_back("当前赛事：" + piece_text(event["name"]));
  pieces.push_back(event["mode_label"].get<std::string>());
  if (member_set(event, "mission")) pieces.push_back("任务：" + piece_text(event["mission"]));
  if (member_set(event, "laps")) pieces.push_back(piece_text(event["laps"]) + " 圈");
  // event_problem has already ensured that checkpoints is a non-empty array, so the count is at
  // least 1.
  if (member_set(event, "course"))
    pieces.push_back("官方检测 " + std::to_string(event["course"]["checkpoints"].size()) + " 项/圈");
  if (member_set(event, "max_attempts")) {
    const Json& max_attempts = event["max_attempts"];
    // event_problem guarantees that used is a number whenever max_attempts is set. With max 3 and
    // used 1, this piece reads 剩余机会 2/3.
    pieces.push_back("剩余机会 " + piece_text(attempts_left(max_attempts, event["used"])) + "/" +
                     piece_text(max_attempts));
  }

  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += " ｜ ";
    out += pieces[i];
  }
  return out;
}

std::optional<std::string> event_problem(const Json& event) {
  if (!is_set(event)) return std::nullopt;
  if (!event.is_object()) return "赛事数据不是 JSON 对象";
  if (!member(event, "id")) return "缺少成员 id";
  if (!member(event, "name")) return "缺少成员 name";
  const Json* label = member(event, "mode_label");
  if (!label) return "缺少成员 mode_label";
  if (!label->is_string()) return "mode_label 不是文本";
  // laps is checked only when it is set; an absent or null laps passes.
  if (member_set(event, "laps") && !is_number(member(event, "laps"))) return "laps 不是数字";
  if (member_set(event, "max_attempts")) {
    if (!is_number(member(event, "max_attempts"))) return "max_attempts 不是数字";
    if (!member(event, "used")) return "设置了 max_attempts 但缺少成员 used";
    if (!is_number(member(event, "used"))) return "used 不是数字";
  }
  // A set course takes precedence. Gates are checked only when there is no course, mode is "time"
  // and start_gate is set.
  if (member_set(event, "course")) {
    const Json& course = event["course"];
    if (!course.is_object()) return "course 不是 JSON 对象";
    for (const char* key : {"id", "revision", "name", "laps", "checkpoints"})
      if (!member(course, key)) return std::string("course 缺少成员 ") + key;
    if (!course["laps"].is_number()) return "course.laps 不是数字";
    if (!course["checkpoints"].is_array() || course["checkpoints"].empty()) return "course.checkpoints 不是非空列表";
  } else if (gate_config(event)) {
    if (auto p = gate_problem(event, "start_gate")) return p;
    if (auto p = gate_problem(event, "finish_gate")) return p;
  }
  return std::nullopt;
}

std::optional<GateConfig> gate_config(const Json& event) {
  if (!is_set(event) || !event.is_object()) return std::nullopt;
  if (member_set(event, "course")) return std::nullopt;
  const Json* mode = member(event, "mode");
  // The mode must be the exact string "time"; any other type or text means there is no gate timer.
  if (mode == nullptr || !mode->is_string() || mode->get_ref<const std::string&>() != "time") return std::nullopt;
  if (!member_set(event, "start_gate")) return std::nullopt;
  const Json* finish = member(event, "finish_gate");
  const Json* laps = member(event, "laps");
  return GateConfig{event["start_gate"], finish ? *finish : Json(nullptr), laps ? *laps : Json(nullptr)};
}

// Unlike event_problem, this function throws core::DataError for a malformed descriptor rather
// than describing it. The course revision enters the key only when a course is set. An id of 7 and
// an id of 7.0 give the same key.
std::optional<std::string> event_key(const Json& event) {
  if (!is_set(event)) return std::nullopt;
  if (!event.is_object()) throw core::DataError("event descriptor is not a JSON object");
  const Json* id = member(event, "id");
  if (id == nullptr) throw core::DataError("event descriptor has no 'id'");
  Json revision = nullptr;
  if (member_set(event, "course")) {
    const Json& course = event["course"];
    if (!course.is_object()) throw core::DataError("event 'course' is not a JSON object");
    revision = canonical(member(course, "revision"));
  }
  Json key = Json::array({canonical(id), revision, canonical(member(event, "start_gate")),
                          canonical(member(event, "finish_gate")), canonical(member(event, "laps"))});
  return core::to_line(key);
}

}  // namespace server
