#pragma once
// One reading of the simulator: sixteen named fields, any of which may be
// absent. A field holds a flag, a number (integer or floating), a text or
// null, as the source delivered it; flags are never numbers.
// A sample is immutable once made and is shared between threads as a
// SamplePtr (the sampling thread makes it, the detectors, the pump and the
// calibration read it).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace telemetry {

// The fields in their fixed order: the order a sample is written out in.
enum class Field : std::uint8_t {
  crashed,
  on_ground,
  vs_fpm,
  g_force,
  lat,
  lon,
  aircraft,
  alt_m,
  agl_m,
  pitch_deg,
  bank_deg,
  paused,
  slew,
  loading,
  sim_rate,
  telemetry_source,
};
inline constexpr std::size_t FIELD_COUNT = 16;

std::string_view field_name(Field f);
// The field of that name, or nothing for an unknown name.
std::optional<Field> field_by_name(std::string_view name);

// The value of one field. `Absent` is a missing field; `Null` a field that is
// present with no value.
struct Absent {
  bool operator==(const Absent&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};
using Value = std::variant<Absent, Null, bool, std::int64_t, double, std::string>;

// The name of the telemetry source that FsxSource puts in `telemetry_source`.
inline constexpr const char* FSX_SOURCE_NAME = "fsx-fsuipc4";

class Sample {
 public:
  Sample() = default;

  // Builders, for the one who makes the sample before sharing it.
  Sample& set(Field f, Value v);
  Sample& set(Field f, bool v) { return set(f, Value(v)); }
  Sample& set(Field f, double v) { return set(f, Value(v)); }
  Sample& set(Field f, std::int64_t v) { return set(f, Value(v)); }
  Sample& set(Field f, int v) { return set(f, Value(static_cast<std::int64_t>(v))); }
  Sample& set(Field f, std::string v) { return set(f, Value(std::move(v))); }
  Sample& set(Field f, const char* v) { return set(f, Value(std::string(v))); }

  const Value& get(Field f) const { return values_[static_cast<std::size_t>(f)]; }
  bool has(Field f) const { return !std::holds_alternative<Absent>(get(f)); }

  // Truth of a field as a flag: absent, null, false, 0 and "" are false.
  bool flag(Field f) const;
  // The field as a number when it holds an integer or a floating value
  // (a flag is not a number); nothing otherwise.
  std::optional<double> number(Field f) const;
  // The field as a number; throws core::DataError naming the field when it is
  // absent or holds no number.
  double require_number(Field f) const;
  // The field's text, or null when it holds no text.
  const std::string* text(Field f) const;
  // The field's text; throws core::DataError naming the field otherwise.
  const std::string& require_text(Field f) const;

  // The present fields as a JSON object in field order. Integers stay
  // integers and floating values stay floating.
  core::Json to_json() const;
  // Reads a sample from a JSON object whose members are field names. true and
  // false become flags, numbers numbers, strings texts, null null. Throws
  // core::InputError for a non-object, an unknown member, or a member that is
  // an array or an object.
  static Sample from_json(const core::Json& object);

  bool operator==(const Sample&) const = default;

 private:
  std::array<Value, FIELD_COUNT> values_{};
};

using SamplePtr = std::shared_ptr<const Sample>;

// A field's value as JSON (Absent becomes null).
core::Json value_to_json(const Value& v);

}  // namespace telemetry
