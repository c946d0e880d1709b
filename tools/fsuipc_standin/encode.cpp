#include "encode.h"

#include <cmath>
#include <limits>

#include "telemetry/gbk.h"
#include "telemetry/offsets.h"

namespace standin {

namespace {

using telemetry::Bytes;
using telemetry::Field;

// The integer nearest to `v` (ties to even), clamped to T's range; NaN is 0.
template <class T>
T to_raw(double v) {
  // NaN has no nearest integer and fails every comparison below, so it is mapped to zero first.
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  // The rounded double is compared with the type's limits before the cast, which keeps the cast in
  // range; e.g. to_raw<std::int16_t>(40000.0) gives 32767 and to_raw<std::int16_t>(-1e9) gives
  // -32768.
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The largest 64-bit value is not a double: 2^63 itself must clamp.
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Lowest byte first. The value is widened to 64 bits, so a negative std::int32_t such as -1
// sign-extends and each of its four bytes comes out as 0xFF.
template <class T>
Bytes little_endian(T value) {
  Bytes out(sizeof(T));
  auto u = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
  return out;
}

// The GBK title in 256 bytes, ending in at least one zero byte.
Bytes title(const telemetry::Sample& s) {
  const std::string* text = s.text(Field::aircraft);
  std::string gbk = text != nullptr ? telemetry::gbk_encode(*text) : std::string();
  // Counts the bytes to keep. A byte below 0x80 is taken as a one-byte character and any other as
  // the lead of a two-byte one, so no character is split. Stopping at 255 leaves byte 255 zero;
  // e.g. 254 ASCII bytes followed by a two-byte character keep 254, since 254 + 2 > 255.
  std::size_t keep = 0;
  while (keep < gbk.size()) {
    std::size_t width = static_cast<unsigned char>(gbk[keep]) < 0x80 ? 1 : 2;
    if (keep + width > 255) break;
    keep += width;
  }
  Bytes out(256, 0);
  for (std::size_t i = 0; i < keep; ++i) out[i] = static_cast<std::uint8_t>(gbk[i]);
  return out;
}

}  // namespace

std::vector<Bytes> encode_answers(const telemetry::Sample& s) {
  // Absent numbers read as 0.0 and absent flags as false.
  auto num = [&](Field f) { return s.number(f).value_or(0.0); };
  auto flag16 = [&](Field f) { return little_endian<std::uint16_t>(s.flag(f) ? 1 : 0); };
  const double alt_m = num(Field::alt_m);
  // agl = alt - ground: the ground elevation is what lies between them.
  const double ground_m = alt_m - num(Field::agl_m);

  std::vector<Bytes> a;
  a.reserve(telemetry::OFFSETS.size());
  a.push_back(flag16(Field::on_ground));
  a.push_back(little_endian(to_raw<std::int32_t>((num(Field::vs_fpm) / 196.850394) * 256.0)));
  a.push_back(little_endian(to_raw<std::int16_t>(num(Field::g_force) * 624.0)));
  a.push_back(little_endian(to_raw<std::int64_t>((num(Field::lat) * 4.2957189152768e+16) / 90.0)));
  a.push_back(little_endian(to_raw<std::int64_t>((num(Field::lon) * 1.8446744073709552e+19) / 360.0)));
  a.push_back(title(s));
  a.push_back(flag16(Field::crashed));
  a.push_back(little_endian(to_raw<std::int64_t>(alt_m * 4294967296.0)));
  a.push_back(little_endian(to_raw<std::int32_t>(ground_m * 256.0)));
  a.push_back(little_endian(to_raw<std::int32_t>((num(Field::pitch_deg) * 4294967296.0) / 360.0)));
  a.push_back(little_endian(to_raw<std::int32_t>((num(Field::bank_deg) * 4294967296.0) / 360.0)));
  a.push_back(flag16(Field::paused));
  a.push_back(flag16(Field::slew));
  // The loading flag is a single byte, whereas the other flags take two.
  a.push_back(Bytes{static_cast<std::uint8_t>(s.flag(Field::loading) ? 1 : 0)});
  // E.g. a sim rate of 1.0 gives 256, which little_endian writes as the bytes 00 01.
  a.push_back(little_endian(to_raw<std::uint16_t>(num(Field::sim_rate) * 256.0)));
  return a;
}

}  // namespace standin
