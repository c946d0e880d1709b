/*
 * Decides whether the step between two course samples passes an official checkpoint, and converts
 * samples between telemetry, JSON and the course form. passing picks a test by the checkpoint's
 * kind. Condition points evaluate the recursive condition expression on the later sample, and
 * volume points also test boxed areas. Gate and pylon points find where the step crosses the
 * checkpoint's plane and test an interpolated crossing sample. Lookup failures raise DataError
 * through Who, which names the checkpoint and area only when an error is built.
 */
#include "detect/checkpoint.h"

#include <cmath>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json_text.h"

#include "detect/flat_coordinates.h"

namespace detect {

namespace {

using core::DataError;
using telemetry::Field;

// Divisor for the derived agl_ft field: an agl_m of 30.48 gives 100 feet.
constexpr double METRES_PER_FOOT = 0.3048;

constexpr std::array<Field, 6> kSampleFields = {Field::lat,    Field::lon,       Field::alt_m,
                                                Field::agl_m, Field::pitch_deg, Field::bank_deg};

// Names the thing being read in an error message: a checkpoint by its `id`,
// optionally one of its areas by position. Built only when an error is
// raised, so that the normal path costs nothing.
struct Who {
  const Json* checkpoint = nullptr;
  int area = -1;  // position in `areas`, from 1; -1 for the checkpoint itself

  std::string text() const {
    std::string out;
    const Json* id = checkpoint ? core::member(*checkpoint, "id") : nullptr;
    out = id ? "checkpoint " + core::to_line(*id) : std::string("checkpoint without id");
    if (area >= 0) out += ", area " + std::to_string(area);
    return out;
  }
};

const Json& need(const Json& obj, const char* key, const Who& who) {
  if (!obj.is_object()) throw DataError(who.text() + " is not a JSON object");
  auto it = obj.find(key);
  if (it == obj.end()) throw DataError(who.text() + " has no '" + key + "'");
  return *it;
}

double need_number(const Json& obj, const char* key, const Who& who) {
  const Json& v = need(obj, key, who);
  if (!v.is_number()) throw DataError(who.text() + ": '" + key + "' is not a number (" + core::to_line(v) + ")");
  return v.get<double>();
}

std::string short_text(const Json& v) {
  std::string s = core::to_line(v);
  if (s.size() > 80) s = s.substr(0, 77) + "...";
  return s;
}

enum class Op { And, Or, Lt, Gt, Le, Ge, Eq, Unknown };

Op op_of(std::string_view name) {
  if (name == "and") return Op::And;
  if (name == "or") return Op::Or;
  if (name == "lt") return Op::Lt;
  if (name == "gt") return Op::Gt;
  if (name == "le") return Op::Le;
  if (name == "ge") return Op::Ge;
  if (name == "eq") return Op::Eq;
  return Op::Unknown;
}

// Plain fields are matched by name against FIELDS; t exists only when has_t is set, which crossing
// samples lack.
ConditionValue field_value(const Json& name_json, const CourseSample& s) {
  if (!name_json.is_string()) throw DataError("field node names no text: " + short_text(name_json));
  const std::string& name = name_json.get_ref<const std::string&>();
  for (std::size_t k = 0; k < FIELDS.size(); ++k)
    if (name == FIELDS[k]) return {s.fields[k].value, false};
  if (name == "agl_ft") return {s.agl_m() / METRES_PER_FOOT, false};
  if (name == "t") {
    if (s.has_t) return {s.t.value, false};
    throw DataError("field 't' is not available here: a gate or pylon condition sees the crossing sample, which has no 't'");
  }
  throw DataError("unknown field '" + name + "' (a condition sees lat, lon, alt_m, agl_m, pitch_deg, bank_deg, agl_ft and, for condition and volume points, t)");
}

// Root nodes start at depth 1 and each nesting adds one, so a node at depth 65 throws.
ConditionValue evaluate(const Json& node, const CourseSample& s, int depth) {
  if (depth > MAX_CONDITION_DEPTH)
    throw DataError("condition is nested deeper than " + std::to_string(MAX_CONDITION_DEPTH) + " levels");
  if (!node.is_object()) throw DataError("condition node is not an object: " + short_text(node));
  if (auto f = core::member(node, "field")) return field_value(*f, s);
  if (auto v = core::member(node, "value")) {
    if (v->is_boolean()) return {v->get<bool>() ? 1.0 : 0.0, true};
    if (v->is_number()) return {v->get<double>(), false};
    throw DataError("value node holds neither a number nor a flag: " + short_text(*v));
  }
  const Json* op_json = core::member(node, "op");
  const Json* args = core::member(node, "args");
  if (!op_json || !args)
    throw DataError("condition node has no 'field' or 'value' and lacks " +
                    std::string(!op_json ? "'op'" : "'args'") + ": " + short_text(node));
  if (!args->is_array()) throw DataError("'args' of a condition node is not a list: " + short_text(node));
  Op op = op_json->is_string() ? op_of(op_json->get_ref<const std::string&>()) : Op::Unknown;

  // Every argument is evaluated, in order, before the operator applies: an
  // error in a later argument is raised even when an earlier one decides.
  bool all = true, any = false;
  ConditionValue first, second;
  std::size_t count = 0;
  // all and any accumulate truth for and/or, while first and second keep only the first two
  // values; with no arguments, and holds and or does not.
  for (const Json& arg : *args) {
    ConditionValue v = evaluate(arg, s, depth + 1);
    all = all && v.holds();
    any = any || v.holds();
    if (count == 0) first = v;
    else if (count == 1) second = v;
    ++count;
  }
  auto compare = [&](auto cmp) -> ConditionValue {
    // Comparisons use the numbers, ignoring is_flag, and give a flag result; a wrong argument
    // count raises only after every argument was evaluated.
    if (count != 2)
      throw DataError("operator " + core::to_line(*op_json) + " needs exactly two arguments, not " +
                      std::to_string(count));
    return {cmp(first.number, second.number) ? 1.0 : 0.0, true};
  };
  switch (op) {
    case Op::And: return {all ? 1.0 : 0.0, true};
    case Op::Or: return {any ? 1.0 : 0.0, true};
    case Op::Lt: return compare([](double a, double b) { return a < b; });
    case Op::Gt: return compare([](double a, double b) { return a > b; });
    case Op::Le: return compare([](double a, double b) { return a <= b; });
    case Op::Ge: return compare([](double a, double b) { return a >= b; });
    case Op::Eq: return compare([](double a, double b) { return a == b; });
    case Op::Unknown: break;
  }
  throw DataError("unknown operator " + short_text(*op_json) + " (known: and, or, lt, gt, le, ge, eq)");
}

// Prefixes any DataError from the expression with who's text, keeping the inner message after it.
bool condition_holds(const Json& checkpoint, const CourseSample& s, const Who& who) {
  const Json& expr = need(checkpoint, "condition", who);
  try {
    return condition(expr, s).holds();
  } catch (const DataError& e) {
    throw DataError(who.text() + ": condition: " + e.what());
  }
}

// Flat-earth projection: east and north metres from the reference point, with longitude scaled by
// the cosine of its latitude, then rotated. Heading 0 gives forward = north and right = east;
// heading 90 gives forward = east and right = south.
Local local_of(const Json& point, const CourseSample& s, const Who& who) {
  double lat0 = need_number(point, "lat", who);
  double lon0 = need_number(point, "lon", who);
  double x = (s.lon() - lon0) * METRES_PER_DEG_LON * std::cos(lat0 * DEG_TO_RAD);
  double y = (s.lat() - lat0) * METRES_PER_DEG_LAT;
  double h = need_number(point, "heading", who) * DEG_TO_RAD;
  double sin_h = std::sin(h), cos_h = std::cos(h);
  return {x * sin_h + y * cos_h, x * cos_h - y * sin_h};
}

double altitude_of(const Json& point, const CourseSample& s, const Who& who) {
  // A set agl switches the height source to agl_m; a sample at 120 m against an alt_m of 100 gives
  // 20.
  double height = core::is_set(need(point, "agl", who)) ? s.agl_m() : s.alt_m();
  return height - need_number(point, "alt_m", who);
}

bool is_zero_or_false(const Json& v) {
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  return false;
}

bool passing_volume(const Json& cp, const CourseSample& b, const Who& who) {
  // The condition is tested first, so when it fails no area member is read.
  if (!condition_holds(cp, b, who)) return false;
  const Json& areas = need(cp, "areas", who);
  if (!areas.is_array()) throw DataError(who.text() + ": 'areas' is not a list");
  int position = 0;
  for (const Json& area : areas) {
    Who at{who.checkpoint, ++position};
    const Json& name = need(area, "name", at);
    // Areas with another name, or a non-text name, are skipped without reading their other
    // members.
    if (!name.is_string() || name.get_ref<const std::string&>() != GOOD_AREA_NAME) continue;
    // Each area has its own reference point and heading. The box is centred there, with Length
    // along the heading and Width across it, and spans 0 to Height above its alt_m.
    Local l = local_of(area, b, at);
    double z = altitude_of(area, b, at);
    // The bounds are read in the order of the test, each only when the
    // earlier ones held.
    if (std::abs(l.forward) <= need_number(area, "Length", at) / 2 &&
        std::abs(l.right) <= need_number(area, "Width", at) / 2 && 0 <= z && z <= need_number(area, "Height", at))
      return true;
  }
  return false;
}

bool passing_plane(const Json& cp, bool gate, const CourseSample& a, const CourseSample& b, const Who& who) {
  Local l0 = local_of(cp, a, who);
  Local l1 = local_of(cp, b, who);
  // a strictly behind the plane, b on it or beyond: a sample lying exactly
  // on the plane is counted once, on the step that reaches it.
  if (!(l0.forward < 0 && 0 <= l1.forward)) return false;
  // The test above makes the denominator positive and puts t in (0, 1]; forward -3 then 1 gives t
  // = 0.75.
  double t = -l0.forward / (l1.forward - l0.forward);
  CourseSample s;
  for (std::size_t k = 0; k < FIELDS.size(); ++k)
    s.fields[k] = CourseNumber::of(a.fields[k].value + (b.fields[k].value - a.fields[k].value) * t);
  s.fields[FIELD_BANK_DEG] = CourseNumber::of(interpolate_bank(a.bank_deg(), b.bank_deg(), t));
  // The crossing sample has no t, so a gate or pylon condition naming t raises a DataError.
  s.has_t = false;
  double right = l0.right + (l1.right - l0.right) * t;
  double height = altitude_of(cp, s, who);
  if (!condition_holds(cp, s, who)) return false;
  // A gate passes when the crossing lies within half its Width of the reference point and between
  // 0 and Height above its alt_m.
  if (gate)
    return std::abs(right) <= need_number(cp, "Width", who) / 2 && 0 <= height &&
           height <= need_number(cp, "Height", who);
  const Json* inside = core::member(cp, "InsideDirection");
  // When InsideDirection is absent, false or 0, the crossing must lie right of the heading; any
  // other value requires the left. It must also lie within IgnoreDistance and at most
  // PenaltyHeight above the reference.
  bool outside = (inside == nullptr || is_zero_or_false(*inside)) ? right > 0 : right < 0;
  return outside && std::abs(right) <= need_number(cp, "IgnoreDistance", who) && 0 <= height &&
         height <= need_number(cp, "PenaltyHeight", who);
}

CourseNumber number_of_json(const Json& v, bool& ok) {
  ok = true;
  switch (v.type()) {
    case Json::value_t::number_integer: return CourseNumber::of_integer(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      // Unsigned values up to INT64_MAX stay integers; larger ones become doubles.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return CourseNumber::of_integer(static_cast<std::int64_t>(u));
      return CourseNumber::of(static_cast<double>(u));
    }
    case Json::value_t::number_float: return CourseNumber::of(v.get<double>());
    default: ok = false; return {};
  }
}

}  // namespace

// Example: floor_mod(-10, 360) has an fmod of -10, whose sign differs from 360, so adding 360
// gives 350; an exact zero takes m's sign.
double floor_mod(double x, double m) {
  // The remainder takes the sign of the divisor, as the course data's
  // producers compute it.
  double mod = std::fmod(x, m);
  if (mod != 0.0) {
    if ((m < 0) != (mod < 0)) mod += m;
  } else {
    mod = std::copysign(0.0, m);
  }
  return mod;
}

double interpolate_bank(double from_deg, double to_deg, double t) {
  // delta is the signed difference in [-180, 180). From 170 to -170 it is 20; at t 0.5 the sum 360
  // wraps to 0, giving -180.
  double delta = floor_mod(to_deg - from_deg + 180.0, 360.0) - 180.0;
  return floor_mod(from_deg + delta * t + 180.0, 360.0) - 180.0;
}

Json CourseSample::to_json() const {
  Json out = Json::object();
  for (std::size_t k = 0; k < FIELDS.size(); ++k) out[FIELDS[k]] = fields[k].to_json();
  if (has_t) out["t"] = t.to_json();
  return out;
}

CourseSample CourseSample::from_json(const Json& object) {
  if (!object.is_object()) throw DataError("course sample is not a JSON object: " + short_text(object));
  CourseSample s;
  for (std::size_t k = 0; k < FIELDS.size(); ++k) {
    const Json* v = core::member(object, FIELDS[k]);
    if (!v) throw DataError(std::string("course sample has no '") + FIELDS[k] + "'");
    bool ok = false;
    s.fields[k] = number_of_json(*v, ok);
    if (!ok) throw DataError(std::string("course sample field '") + FIELDS[k] + "' is not a number");
  }
  if (const Json* t = core::member(object, "t")) {
    bool ok = false;
    s.t = number_of_json(*t, ok);
    if (!ok) throw DataError("course sample field 't' is not a number");
    s.has_t = true;
  }
  return s;
}

CourseSample CourseSample::from_sample(const telemetry::Sample& sample) {
  CourseSample s;
  for (std::size_t k = 0; k < kSampleFields.size(); ++k) {
    const telemetry::Value& v = sample.get(kSampleFields[k]);
    // An integer telemetry value keeps its integer form; any other value goes through
    // require_number.
    if (auto i = std::get_if<std::int64_t>(&v)) s.fields[k] = CourseNumber::of_integer(*i);
    else s.fields[k] = CourseNumber::of(sample.require_number(kSampleFields[k]));
  }
  return s;
}

ConditionValue condition(const Json& expr, const CourseSample& sample) { return evaluate(expr, sample, 1); }

Local local(const Json& point, const CourseSample& sample) { return local_of(point, sample, Who{&point}); }

double altitude(const Json& point, const CourseSample& sample) { return altitude_of(point, sample, Who{&point}); }

bool passing(const Json& checkpoint, const CourseSample& a, const CourseSample& b) {
  Who who{&checkpoint};
  const Json& kind = need(checkpoint, "kind", who);
  // A kind that is not text, or is unrecognised, returns false; only a missing kind raises.
  if (!kind.is_string()) return false;
  const std::string& k = kind.get_ref<const std::string&>();
  // Condition and volume points look only at the later sample b; gate and pylon points need both
  // samples.
  if (k == "ConditionRacePoint") return condition_holds(checkpoint, b, who);
  if (k == "VolumeRacePoint") return passing_volume(checkpoint, b, who);
  if (k == "GateRacePoint") return passing_plane(checkpoint, true, a, b, who);
  if (k == "PylonRacePoint") return passing_plane(checkpoint, false, a, b, who);
  return false;
}

bool valid_sample(const telemetry::Sample& s) {
  const std::string* source = s.text(Field::telemetry_source);
  if (!source || *source != telemetry::FSX_SOURCE_NAME) return false;
  std::array<double, 6> v{};
  for (std::size_t k = 0; k < kSampleFields.size(); ++k) {
    auto n = s.number(kSampleFields[k]);
    if (!n || !std::isfinite(*n)) return false;
    v[k] = *n;
  }
  // Altitudes get no range check; the other bounds are inclusive.
  return std::abs(v[FIELD_LAT]) <= 90 && std::abs(v[FIELD_LON]) <= 180 && -180 <= v[FIELD_PITCH_DEG] &&
         v[FIELD_PITCH_DEG] <= 180 && -180 <= v[FIELD_BANK_DEG] && v[FIELD_BANK_DEG] <= 180;
}

}  // namespace detect
