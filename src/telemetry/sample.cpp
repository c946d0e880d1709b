/*
 * Maps each Field to a fixed text name, keeps a sample's values in an array indexed by Field, and
 * converts samples to and from JSON. The accessors read one slot's variant and coerce it: flag
 * treats any non-zero number or non-empty text as true, number accepts integer or floating values,
 * and text accepts only strings. The require_ variants turn a miss into a DataError that names the
 * field. to_json walks the array in Field order and skips absent slots, while from_json takes
 * members in the object's own order and rejects unknown names and nested values with InputError.
 */
#include "telemetry/sample.h"

#include "core/errors.h"

namespace telemetry {

namespace {

// Index i holds the name of the Field whose underlying value is i, so this order must match the
// enum's declaration order. field_name, field_by_name, to_json and from_json all rely on that
// match, and reordering only one side would silently swap names.
constexpr std::array<std::string_view, FIELD_COUNT> kNames = {
    "crashed", "on_ground", "vs_fpm",    "g_force",  "lat",   "lon",
    "aircraft", "alt_m",    "agl_m",     "pitch_deg", "bank_deg", "paused",
    "slew",    "loading",   "sim_rate",  "telemetry_source",
};

}  // namespace

// There is no range check, so f must be a declared enumerator; a value cast from FIELD_COUNT or
// above would index past the array.
std::string_view field_name(Field f) { return kNames[static_cast<std::size_t>(f)]; }

// This is a linear, case-sensitive exact match over the sixteen names, which are distinct, so at
// most one index matches.
std::optional<Field> field_by_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Field>(i);
  return std::nullopt;
}

Sample& Sample::set(Field f, Value v) {
  // Any earlier value is overwritten, and setting Absent removes the field again; returning *this
  // lets builder calls chain.
  values_[static_cast<std::size_t>(f)] = std::move(v);
  return *this;
}

bool Sample::flag(Field f) const {
  const Value& v = get(f);
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
  // NaN compares unequal to 0.0, so a field holding NaN reads as true.
  if (auto d = std::get_if<double>(&v)) return *d != 0.0;
  if (auto s = std::get_if<std::string>(&v)) return !s->empty();
  return false;
}

std::optional<double> Sample::number(Field f) const {
  const Value& v = get(f);
  if (auto d = std::get_if<double>(&v)) return *d;
  // Integers beyond 2^53 are rounded by this conversion; for example, 9007199254740993 becomes
  // 9007199254740992.
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

double Sample::require_number(Field f) const {
  if (auto n = number(f)) return *n;
  // Absent and wrong-kind fields get different messages, so the error tells which of the two
  // happened.
  if (!has(f)) throw core::DataError("sample has no field '" + std::string(field_name(f)) + "'");
  throw core::DataError("sample field '" + std::string(field_name(f)) + "' is not a number");
}

const std::string* Sample::text(Field f) const { return std::get_if<std::string>(&get(f)); }

const std::string& Sample::require_text(Field f) const {
  if (auto s = text(f)) return *s;
  if (!has(f)) throw core::DataError("sample has no field '" + std::string(field_name(f)) + "'");
  throw core::DataError("sample field '" + std::string(field_name(f)) + "' is not a text");
}

core::Json value_to_json(const Value& v) {
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

core::Json Sample::to_json() const {
  core::Json out = core::Json::object();
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    // Only Absent is skipped; Null is written as JSON null, so a null field survives a round trip
    // through from_json.
    if (std::holds_alternative<Absent>(values_[i])) continue;
    out[std::string(kNames[i])] = value_to_json(values_[i]);
  }
  return out;
}

Sample Sample::from_json(const core::Json& object) {
  if (!object.is_object()) throw core::InputError("a sample must be a JSON object");
  Sample s;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto f = field_by_name(it.key());
    if (!f) throw core::InputError("unknown sample field '" + it.key() + "'");
    const core::Json& v = it.value();
    switch (v.type()) {
      // The value is wrapped explicitly because no set overload takes Null.
      case core::Json::value_t::null: s.set(*f, Value(Null{})); break;
      case core::Json::value_t::boolean: s.set(*f, v.get<bool>()); break;
      case core::Json::value_t::number_integer: s.set(*f, v.get<std::int64_t>()); break;
      case core::Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        // An unsigned value above INT64_MAX cannot become int64_t, so it is stored as a double;
        // 18446744073709551615 becomes about 1.8446744073709552e19 and stays a number, losing
        // exactness.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) s.set(*f, static_cast<double>(u));
        else s.set(*f, static_cast<std::int64_t>(u));
        break;
      }
      case core::Json::value_t::number_float: s.set(*f, v.get<double>()); break;
      case core::Json::value_t::string: s.set(*f, v.get<std::string>()); break;
      // Arrays, objects and any other JSON kind end here, and the message names the member and its
      // JSON type.
      default:
        throw core::InputError("sample field '" + it.key() + "' must be a flag, a number, a text or null, not " +
                               std::string(v.type_name()));
    }
  }
  return s;
}

}  // namespace telemetry
