/*
 * Turns raw FSUIPC answers, given in the order of OFFSETS, into a Sample: fixed-size little-endian
 * integers scaled to physical units, and a zero-terminated GBK title decoded to UTF-8. A list of
 * CORE_OFFSET_COUNT answers fills only the core fields; the full list also fills altitude,
 * attitude, pause, slew, loading and simulation rate.
 */
#include "telemetry/offsets.h"

#include <cstring>
#include <string>

#include "core/errors.h"
#include "telemetry/gbk.h"

namespace telemetry {

namespace {

// The little-endian integer of an answer that must be exactly sizeof(T) bytes.
template <class T>
T little_endian(const Bytes& answer, std::size_t index) {
  // A wrong length throws rather than reading past or short of the bytes; the message numbers
  // answers from 1.
  if (answer.size() != sizeof(T))
    throw core::DataError("FSUIPC answer " + std::to_string(index + 1) + " has " + std::to_string(answer.size()) +
                          " bytes, expected " + std::to_string(sizeof(T)));
  std::uint64_t v = 0;
  // Bytes are folded from last to first, so answer[0] ends up least significant: bytes 0x34 0x12
  // give 0x1234. The final cast to a signed T brings back negative values.
  for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | answer[i];
  return static_cast<T>(v);
}

std::string title(const Bytes& answer) {
  // The title ends at the first zero byte, or spans the whole answer when none is found.
  std::size_t end = 0;
  while (end < answer.size() && answer[end] != 0) ++end;
  return gbk_decode(std::span<const std::uint8_t>(answer.data(), end));
}

}  // namespace

// Every formula converts the integer to double first and then runs its
// operations in the order written, so that results agree to the last bit.
Sample decode(const std::vector<Bytes>& answers) {
  // Only the two known list lengths are accepted; any other count throws before anything is read.
  if (answers.size() != CORE_OFFSET_COUNT && answers.size() != OFFSETS.size())
    throw core::DataError("FSUIPC gave " + std::to_string(answers.size()) + " answers, expected " +
                          std::to_string(CORE_OFFSET_COUNT) + " or " + std::to_string(OFFSETS.size()));
  // Read every integer first so that a malformed answer fails before anything.
  const auto on_ground = little_endian<std::uint16_t>(answers[0], 0);
  const auto vs = little_endian<std::int32_t>(answers[1], 1);
  const auto g = little_endian<std::int16_t>(answers[2], 2);
  const auto lat = little_endian<std::int64_t>(answers[3], 3);
  const auto lon = little_endian<std::int64_t>(answers[4], 4);
  const auto crashed = little_endian<std::uint16_t>(answers[6], 6);

  Sample s;
  // Crashed and on_ground count only the value 1, while paused, slew and loading below count any
  // nonzero value.
  s.set(Field::crashed, crashed == 1);
  s.set(Field::on_ground, on_ground == 1);
  // A raw value of 256 gives 196.850394 fpm.
  s.set(Field::vs_fpm, (static_cast<double>(vs) / 256.0) * 196.850394);
  // A raw value of 624 gives a G of 1.0.
  s.set(Field::g_force, static_cast<double>(g) / 624.0);
  s.set(Field::lat, (static_cast<double>(lat) * 90.0) / 4.2957189152768e+16);
  s.set(Field::lon, (static_cast<double>(lon) * 360.0) / 1.8446744073709552e+19);
  s.set(Field::aircraft, title(answers[5]));
  if (answers.size() == CORE_OFFSET_COUNT) return s;

  const auto alt = little_endian<std::int64_t>(answers[7], 7);
  const auto ground = little_endian<std::int32_t>(answers[8], 8);
  const auto pitch = little_endian<std::int32_t>(answers[9], 9);
  const auto bank = little_endian<std::int32_t>(answers[10], 10);
  const auto paused = little_endian<std::uint16_t>(answers[11], 11);
  const auto slew = little_endian<std::uint16_t>(answers[12], 12);
  // Only the first byte of this answer is used, so any non-empty length is accepted.
  if (answers[13].empty()) throw core::DataError("FSUIPC answer 14 is empty");
  const std::uint8_t loading = answers[13][0];
  const auto rate = little_endian<std::uint16_t>(answers[14], 14);

  const double alt_m = static_cast<double>(alt) / 4294967296.0;
  s.set(Field::alt_m, alt_m);
  // The height above ground is altitude minus ground/256: an alt_m of 100 with a ground value of
  // 2560 gives 90.
  s.set(Field::agl_m, alt_m - (static_cast<double>(ground) / 256.0));
  s.set(Field::pitch_deg, (static_cast<double>(pitch) * 360.0) / 4294967296.0);
  s.set(Field::bank_deg, (static_cast<double>(bank) * 360.0) / 4294967296.0);
  s.set(Field::paused, paused != 0);
  s.set(Field::slew, slew != 0);
  s.set(Field::loading, loading != 0);
  s.set(Field::sim_rate, static_cast<double>(rate) / 256.0);
  return s;
}

}  // namespace telemetry
