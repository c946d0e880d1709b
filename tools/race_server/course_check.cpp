/*
 * Checks a race record's claim to have finished the event's official course by replaying its
 * checkpoint proof. course_finish_problem first matches the record to the course: telemetry
 * source, id, revision and lap count. It then walks checkpoint_proof in course order, lap after
 * lap. For each entry, entry_problem checks the pair of samples for ranges, time order, gap and
 * plausible movement, and for a real checkpoint passage. The claimed time must equal the span from
 * the first entry's later sample to the last one's, rounded to two places. Every result is a
 * readable reason, or nothing for a record that passes.
 */
#include "race_server/course_check.h"

#include <cmath>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/number_text.h"
#include "detect/checkpoint.h"
#include "detect/flat_coordinates.h"

namespace race_server {

namespace {

// Floats such as 2.0 are refused; only JSON integers count.
bool whole_number(const Json* v) { return v != nullptr && (v->is_number_integer() || v->is_number_unsigned()); }

// Strings print bare and other values as one line of JSON, so id 7 reads 7 and id "A" reads A.
std::string value_text(const Json& v) { return v.is_string() ? v.get<std::string>() : core::to_line(v); }

std::string checkpoint_label(const Json& checkpoint) {
  const Json* name = core::member(checkpoint, "name");
  if (name != nullptr && name->is_string()) return name->get<std::string>();
  const Json* id = core::member(checkpoint, "id");
  return id != nullptr ? value_text(*id) : "?";
}

// The same flat distance as the course timer's jump test: the cosine of the
// earlier sample's latitude.
double flat_distance_m(const detect::CourseSample& a, const detect::CourseSample& b) {
  // The longitude difference is scaled by the cosine of the earlier latitude; at 60 degrees a
  // degree of longitude counts half of METRES_PER_DEG_LON.
  const double dx = (b.lon() - a.lon()) * detect::METRES_PER_DEG_LON * std::cos(a.lat() * detect::DEG_TO_RAD);
  const double dy = (b.lat() - a.lat()) * detect::METRES_PER_DEG_LAT;
  return std::sqrt(dx * dx + dy * dy);
}

std::optional<std::string> range_problem(const detect::CourseSample& s, const char* which) {
  const std::string w = which;
  if (!s.has_t) return w + " 缺少 t";
  // Written as negated comparisons so that NaN fails each check too.
  if (!(s.t.value >= 0.0)) return w + ".t 不能为负";
  if (!(std::fabs(s.lat()) <= 90.0)) return w + ".lat 超出 ±90 度";
  if (!(std::fabs(s.lon()) <= 180.0)) return w + ".lon 超出 ±180 度";
  if (!(s.pitch_deg() >= -180.0 && s.pitch_deg() <= 180.0)) return w + ".pitch_deg 超出 ±180 度";
  if (!(s.bank_deg() >= -180.0 && s.bank_deg() <= 180.0)) return w + ".bank_deg 超出 ±180 度";
  return std::nullopt;
}

// The reason why a proof entry fails, or nothing. `previous_sample` is the
// later sample of the entry before, or null for the first entry.
std::optional<std::string> entry_problem(const Json& entry, const Json& checkpoint, long long lap,
                                         const detect::CourseSample* previous_sample, detect::CourseSample& out) {
  if (!entry.is_object()) return "不是 JSON 对象";
  const Json* point_id = core::member(entry, "point_id");
  if (point_id == nullptr) return "缺少 point_id";
  // The ids are compared as JSON values, so 3 and "3" differ.
  if (*point_id != checkpoint["id"]) {
    return "point_id " + core::to_line(*point_id) + " 不是应通过的检查点 " + core::to_line(checkpoint["id"]);
  }
  const Json* entry_lap = core::member(entry, "lap");
  if (!whole_number(entry_lap)) return "lap 必须是整数";
  if (entry_lap->get<long long>() != lap) {
    return "lap 为 " + core::to_line(*entry_lap) + "，按顺序应为 " + std::to_string(lap);
  }
  const Json* prev_json = core::member(entry, "prev");
  const Json* sample_json = core::member(entry, "sample");
  if (prev_json == nullptr || !prev_json->is_object()) return "prev 必须是航迹样本对象";
  if (sample_json == nullptr || !sample_json->is_object()) return "sample 必须是航迹样本对象";
  detect::CourseSample a, b;
  try {
    a = detect::CourseSample::from_json(*prev_json);
  } catch (const core::DataError& e) {
    return std::string("prev 无效：") + e.what();
  }
  try {
    b = detect::CourseSample::from_json(*sample_json);
  } catch (const core::DataError& e) {
    return std::string("sample 无效：") + e.what();
  }
  if (auto p = range_problem(a, "prev")) return p;
  if (auto p = range_problem(b, "sample")) return p;
  if (!(a.t.value < b.t.value)) return "prev.t 必须小于 sample.t";
  // Entries may share or follow one another's samples, but an entry's earlier sample may not lie
  // before the previous entry's later sample.
  if (previous_sample != nullptr && a.t.value < previous_sample->t.value) {
    return "prev.t 早于上一条的 sample.t";
  }
  const double dt = b.t.value - a.t.value;
  if (dt > MAX_GAP_S + T_ROUNDING_SLACK_S) return "两个样本相隔 " + core::number_text(dt) + " 秒，超过遥测间隔上限";
  // The horizontal distance and the height change each have to stay within this bound, which grows
  // with the gap; e.g. a gap of 0.5 s allows half of MAX_SPEED_M_PER_S plus MAX_STEP_SLACK_M.
  const double limit = MAX_SPEED_M_PER_S * dt + MAX_STEP_SLACK_M;
  if (flat_distance_m(a, b) > limit || std::fabs(b.alt_m() - a.alt_m()) > limit) return "两个样本之间的位置跳变过大";
  bool passed = false;
  try {
    passed = detect::passing(checkpoint, a, b);
  } catch (const core::DataError& e) {
    return std::string("无法检测该检查点：") + e.what();
  }
  if (!passed) return "这对样本没有通过该检查点";
  // Only a passing entry sets `out`, so the caller's last sample always comes from an entry that
  // passed.
  out = b;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> course_finish_problem(const Json& event, const Json& record) {
  const std::string head = "官方赛道复核失败：";
  const Json* course = core::member(event, "course");
  if (!core::is_set(course)) return head + "当前赛事没有官方赛道";

  const Json* source = core::member(record, "telemetry_source");
  if (source == nullptr || !source->is_string() || source->get<std::string>() != COURSE_TELEMETRY_SOURCE) {
    return head + "telemetry_source 必须是 \"" + COURSE_TELEMETRY_SOURCE + "\"";
  }
  for (const char* key : {"course_id", "course_revision"}) {
    const Json* value = core::member(record, key);
    // course_id is compared with the course's "id" and course_revision with its "revision".
    const Json& expected = (*course)[std::string(key) == "course_id" ? "id" : "revision"];
    if (value == nullptr) return head + "缺少 " + key;
    if (*value != expected) {
      return head + key + " " + core::to_line(*value) + " 与服务器的赛道 " + core::to_line(expected) + " 不符";
    }
  }
  const Json& checkpoints = (*course)["checkpoints"];
  const long long laps = (*course)["laps"].get<long long>();
  const Json* completed = core::member(record, "completed_laps");
  if (!whole_number(completed)) return head + "completed_laps 必须是整数";
  if (completed->get<long long>() != laps) {
    return head + "completed_laps 为 " + core::to_line(*completed) + "，赛道要求 " + std::to_string(laps) + " 圈";
  }
  const Json* time = core::member(record, "time_seconds");
  if (time == nullptr || !time->is_number()) return head + "time_seconds 必须是数字";
  const Json* proof = core::member(record, "checkpoint_proof");
  if (proof == nullptr || !proof->is_array()) return head + "checkpoint_proof 必须是列表";
  const std::size_t n = checkpoints.size();
  // E.g. 4 checkpoints and 3 laps need 12 entries. Entry k checks checkpoint k % 4 in lap k / 4 +
  // 1, so entry 5 is checkpoint index 1 in lap 2.
  const std::size_t expected_entries = n * static_cast<std::size_t>(laps);
  if (proof->size() != expected_entries) {
    return head + "checkpoint_proof 有 " + std::to_string(proof->size()) + " 条，应为 " + std::to_string(n) +
           " 项 × " + std::to_string(laps) + " 圈 = " + std::to_string(expected_entries) + " 条";
  }

  detect::CourseSample first{}, last{};
  for (std::size_t k = 0; k < proof->size(); ++k) {
    const Json& checkpoint = checkpoints[k % n];
    const long long lap = static_cast<long long>(k / n) + 1;
    detect::CourseSample sample{};
    // The first entry has no predecessor to compare with; later ones get the previous entry's
    // later sample for the time-order check.
    auto problem = entry_problem((*proof)[k], checkpoint, lap, k == 0 ? nullptr : &last, sample);
    if (problem) {
      return head + "证明第 " + std::to_string(k + 1) + " 条（checkpoint_proof[" + std::to_string(k) + "]，检查点 " +
             checkpoint_label(checkpoint) + "，第 " + std::to_string(lap) + " 圈）：" + *problem;
    }
    if (k == 0) first = sample;
    last = sample;
  }

  // E.g. a first sample at 12.3 and a last at 100.456 span 88.156, which rounds to 88.16.
  const double expected_time = core::round_to(last.t.value - first.t.value, 2);
  // The comparison is exact, so the record must carry the rounded value itself.
  if (time->get<double>() != expected_time) {
    return head + "time_seconds 为 " + core::number_text(time->get<double>()) + "，按证明应为 " +
           core::fixed_text(expected_time, 2);
  }
  return std::nullopt;
}

}  // namespace race_server
