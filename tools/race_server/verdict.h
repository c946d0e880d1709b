#pragma once
// What the race server makes of a result record: its kind, whether its
// members have the types the client writes, and the wording and score of an
// accepted result. Pure; any thread.

#include <optional>
#include <string>

#include "core/json.h"

namespace race_server {

using core::Json;

enum class RecordKind { landing, crash, gate_finish, course_finish };

// The kind of a record (a JSON object): `status` absent for a landing,
// "crashed" for a crash, "finished" with a `checkpoint_proof` member for a
// course finish and without one for a gate finish. Nothing when `status` is
// something else.
std::optional<RecordKind> record_kind(const Json& record);

// Why a record of this kind lacks a member it needs or holds one of the
// wrong type (in words for the pilot), or nothing. The proof of a course
// finish is checked separately (course_check.h).
std::optional<std::string> record_shape_problem(RecordKind kind, const Json& record);

// Landing score from 0 to 100, one decimal: a landing at TOUCHDOWN_FREE_FPM
// or softer and at TOUCHDOWN_FREE_G or less scores 100; every fpm harder
// costs FPM_PENALTY points, every 0.1 g more G_PENALTY_PER_TENTH points.
inline constexpr double TOUCHDOWN_FREE_FPM = 60.0;
inline constexpr double TOUCHDOWN_FREE_G = 1.2;
inline constexpr double FPM_PENALTY = 0.1;
inline constexpr double G_PENALTY_PER_TENTH = 5.0;
double landing_score(double touchdown_fpm, double touchdown_g);

struct Verdict {
  std::string text;  // the server's wording, shown by the client after "上传成功："
  Json score;        // a number: landing points, 0 for a crash, seconds for a finish
};

// The wording and score of an accepted record of a well-formed shape.
// `laps` is the laps of the event's course (course finish only).
Verdict accepted_verdict(RecordKind kind, const Json& record, const Json& laps);

}  // namespace race_server
