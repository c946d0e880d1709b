/*
 * Classifies a result record by its `status`, checks that the members its kind needs have the
 * right JSON types, and then computes the pilot-facing wording and score. `accepted_verdict` reads
 * members with `get<double>()` and never checks them itself, so it relies on
 * `record_shape_problem` having passed first. Landing points come from `landing_score`, which
 * turns sink rate and g load into penalties below 100.
 */
#include "race_server/verdict.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/json_text.h"
#include "core/number_text.h"

namespace race_server {

namespace {

// `number` selects the type check: a JSON number when true, a JSON string when false. Returns the
// pilot-facing message for the first problem found, or nothing.
std::optional<std::string> need(const Json& record, const char* key, bool number) {
  const Json* value = core::member(record, key);
  const std::string head = "结果格式错误：";
  if (value == nullptr) return head + "缺少 " + key;
  if (number && !value->is_number()) return head + key + " 必须是数字";
  if (!number && !value->is_string()) return head + key + " 必须是文本";
  return std::nullopt;
}

}  // namespace

// `checkpoint_proof` only needs to be present, whatever its value. A `status` that is not a
// string, or any other text, gives nothing.
std::optional<RecordKind> record_kind(const Json& record) {
  const Json* status = core::member(record, "status");
  if (status == nullptr) return RecordKind::landing;
  if (!status->is_string()) return std::nullopt;
  const std::string& s = status->get_ref<const std::string&>();
  if (s == "crashed") return RecordKind::crash;
  if (s == "finished") return record.contains("checkpoint_proof") ? RecordKind::course_finish : RecordKind::gate_finish;
  return std::nullopt;
}

// Members are checked in list order and the first failure is reported. The negative-time check
// comes after the type checks, so `get<double>` is only called on a number.
std::optional<std::string> record_shape_problem(RecordKind kind, const Json& record) {
  struct Member {
    const char* key;
    bool number;
  };
  std::vector<Member> members;
  switch (kind) {
    case RecordKind::landing:
      members = {{"touchdown_fpm", true}, {"touchdown_g", true}, {"flight_seconds", true},
                 {"aircraft", false},     {"lat", true},         {"lon", true}};
      break;
    case RecordKind::crash:
      members = {{"flight_seconds", true}, {"aircraft", false}};
      break;
    case RecordKind::gate_finish:
    case RecordKind::course_finish:
      members = {{"time_seconds", true}, {"aircraft", false}, {"lat", true}, {"lon", true}};
      break;
  }
  for (const Member& m : members) {
    if (auto problem = need(record, m.key, m.number)) return problem;
  }
  if (kind == RecordKind::gate_finish || kind == RecordKind::course_finish) {
    if (record["time_seconds"].get<double>() < 0.0) return "结果格式错误：time_seconds 不能为负";
  }
  return std::nullopt;
}

// Example: touchdown at -180 fpm with 1.5 g. The rate penalty is (180 − 60) × 0.1 = 12 and the g
// penalty is 0.3 × 10 × 5 = 15, so the score is 73. Because of fabs, the sign of the rate does not
// matter.
double landing_score(double touchdown_fpm, double touchdown_g) {
  const double rate_penalty = std::max(0.0, std::fabs(touchdown_fpm) - TOUCHDOWN_FREE_FPM) * FPM_PENALTY;
  const double g_penalty = std::max(0.0, touchdown_g - TOUCHDOWN_FREE_G) * 10.0 * G_PENALTY_PER_TENTH;
  return core::round_to(std::clamp(100.0 - rate_penalty - g_penalty, 0.0, 100.0), 1);
}

Verdict accepted_verdict(RecordKind kind, const Json& record, const Json& laps) {
  switch (kind) {
    case RecordKind::landing: {
      const double fpm = record["touchdown_fpm"].get<double>();
      const double g = record["touchdown_g"].get<double>();
      const double score = landing_score(fpm, g);
      return {"接地 " + core::number_text(fpm) + " fpm，G " + core::number_text(g) + "，得分 " +
                  core::fixed_text(score, 1),
              score};
    }
    case RecordKind::crash:
      return {"坠机，本次成绩 0 分", 0.0};
    case RecordKind::gate_finish: {
      const double time = record["time_seconds"].get<double>();
      return {"计时赛完成，用时 " + core::fixed_text(time, 2) + " 秒", time};
    }
    case RecordKind::course_finish: {
      const double time = record["time_seconds"].get<double>();
      // A text `laps` is shown as it is. Any other value is shown as its one-line JSON.
      const std::string lap_text = laps.is_string() ? laps.get<std::string>() : core::to_line(laps);
      return {"官方赛道复核通过：" + lap_text + " 圈，用时 " + core::fixed_text(time, 2) + " 秒", time};
    }
  }
  // Reached only by a value outside the enum: empty wording and a null score.
  return {"", nullptr};
}

}  // namespace race_server
