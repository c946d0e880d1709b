#pragma once
// Official course checkpoints: the course sample, the condition expressions
// that a checkpoint carries and the pure tests that decide whether the step
// between two consecutive course samples passes a checkpoint. The course
// timer calls them on the sampling thread; the race server's re-verification
// calls them on its own threads. No state: safe on any thread.
//
// Units: degrees for positions, headings and angles; metres for heights and
// distances; seconds for `t`.
//
// Errors: every missing or malformed member that a step needs raises
// core::DataError naming the checkpoint (its `id`) and the member; members
// are read only when a step needs them.

#include <array>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "telemetry/sample.h"

namespace detect {

using core::Json;

// The six position and attitude fields of a course sample, in this order.
inline constexpr std::array<const char*, 6> FIELDS = {"lat", "lon", "alt_m", "agl_m", "pitch_deg", "bank_deg"};
inline constexpr std::size_t FIELD_LAT = 0, FIELD_LON = 1, FIELD_ALT_M = 2, FIELD_AGL_M = 3, FIELD_PITCH_DEG = 4,
                             FIELD_BANK_DEG = 5;

// The name of the only kind of area that a VolumeRacePoint tests.
inline constexpr const char* GOOD_AREA_NAME = "Area_TouchNGo-Good";

// A number as the telemetry sample held it: an integer stays an integer when
// written out again, a floating value stays floating. `value` is always the
// number as a double, for computing.
struct CourseNumber {
  double value = 0.0;
  std::int64_t integer = 0;
  bool is_integer = false;

  static CourseNumber of(double v) { return {v, 0, false}; }
  static CourseNumber of_integer(std::int64_t i) { return {static_cast<double>(i), i, true}; }
  Json to_json() const { return is_integer ? Json(integer) : Json(value); }
};

// A course sample: the six FIELDS copied unchanged from a telemetry sample,
// and `t`, the counted course time in seconds. A crossing sample (made by
// interpolation inside `passing`) has no `t` (`has_t` false). `t` is the
// integer 0 for the first course sample after a reset of the course timer.
struct CourseSample {
  std::array<CourseNumber, 6> fields{};
  CourseNumber t{};
  bool has_t = false;

  double lat() const { return fields[FIELD_LAT].value; }
  double lon() const { return fields[FIELD_LON].value; }
  double alt_m() const { return fields[FIELD_ALT_M].value; }
  double agl_m() const { return fields[FIELD_AGL_M].value; }
  double pitch_deg() const { return fields[FIELD_PITCH_DEG].value; }
  double bank_deg() const { return fields[FIELD_BANK_DEG].value; }

  // The six FIELDS, then `t` when present, as a JSON object (the form of a
  // proof entry's `prev` and `sample`).
  Json to_json() const;

  // Reads a course sample from its JSON form, for example a proof entry's
  // `prev` or `sample`: the six FIELDS must be numbers (integers or floating
  // values); `t` is optional and must be a number when present. Throws
  // core::DataError naming the member otherwise.
  static CourseSample from_json(const Json& object);

  // The six FIELDS of a telemetry sample, unchanged, with no `t`. Throws
  // core::DataError naming a field that is absent or holds no number.
  static CourseSample from_sample(const telemetry::Sample& s);
};

// The value of a condition node: a number or a flag. Flags compare as numbers
// (true 1, false 0). A value holds when it is true or a non-zero number.
struct ConditionValue {
  double number = 0.0;
  bool is_flag = false;
  bool holds() const { return number != 0.0; }
};

// Deepest nesting of condition nodes that `condition` evaluates; deeper
// expressions are a data error rather than a risk to the stack.
inline constexpr int MAX_CONDITION_DEPTH = 64;

// The value of the expression's root node for a sample. The sample offers
// the six FIELDS, `t` when it has one, and the derived "agl_ft" (agl_m /
// 0.3048). Every argument of an operator is evaluated, in order, before the
// operator is applied. Throws core::DataError for a malformed node, an
// unknown operator, a comparison without exactly two arguments, a value node
// that is not a number or a flag, or a field the sample does not hold.
ConditionValue condition(const Json& expr, const CourseSample& sample);

// Position of a sample relative to a checkpoint's or an area's reference
// point (`lat`, `lon`) and `heading`: metres forward along the heading and to
// its right.
struct Local {
  double forward = 0.0;
  double right = 0.0;
};
Local local(const Json& point, const CourseSample& sample);

// The sample's height above the reference height `alt_m` of a checkpoint or
// an area, measured with the sample's agl_m when the point's `agl` is set,
// else with its alt_m. Metres.
double altitude(const Json& point, const CourseSample& sample);

// Whether the step from course sample a to the next course sample b passes
// the checkpoint. A checkpoint of an unknown kind never passes.
bool passing(const Json& checkpoint, const CourseSample& a, const CourseSample& b);

// Whether a telemetry sample may be used for official timing: it comes from
// the simulator ("fsx-fsuipc4"), its six FIELDS are finite numbers, and its
// latitude, longitude, pitch and bank lie within their ranges (bounds
// inclusive). Never throws.
bool valid_sample(const telemetry::Sample& s);

// The bank angle interpolated the short way round from `from_deg` to `to_deg`
// at factor t, in [-180, 180); a difference of exactly 180 degrees is taken
// as -180.
double interpolate_bank(double from_deg, double to_deg, double t);

// The remainder of x divided by m with the sign of m (floor modulo), as the
// course tests and the time text compute it.
double floor_mod(double x, double m);

}  // namespace detect
