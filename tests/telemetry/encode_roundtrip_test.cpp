// The stand-in's encoding against the decoder: random samples and raw
// answers, both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "encode.h"
#include "telemetry/gbk.h"
#include "telemetry/offsets.h"

namespace telemetry {
namespace {

// Ranges stay inside what each raw field can hold. The titles include an empty one, an ideographic
// space, and mixed Latin and Chinese text to exercise the title encoding.
Sample random_sample(std::mt19937_64& rng) {
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto coin = [&] { return std::bernoulli_distribution(0.5)(rng); };
  const char* titles[] = {"C172", "空客 A320 中国东方航空", "", "Boeing 737-800 中文", "\u3000"};
  Sample s;
  s.set(Field::crashed, coin());
  s.set(Field::on_ground, coin());
  s.set(Field::vs_fpm, uni(-6000, 6000));
  s.set(Field::g_force, uni(-5, 10));
  s.set(Field::lat, uni(-90, 90));
  s.set(Field::lon, uni(-180, 180));
  s.set(Field::aircraft, titles[std::uniform_int_distribution<int>(0, 4)(rng)]);
  s.set(Field::alt_m, uni(-400, 15000));
  s.set(Field::agl_m, uni(0, 12000));
  s.set(Field::pitch_deg, uni(-180, 180));
  s.set(Field::bank_deg, uni(-180, 180));
  s.set(Field::paused, coin());
  s.set(Field::slew, coin());
  s.set(Field::loading, coin());
  s.set(Field::sim_rate, uni(0.25, 128));
  return s;
}

TEST(EncodeRoundTrip, decoded_random_samples_lie_within_half_a_raw_step) {
  // A fixed seed produces the same 2000 samples on every run, so the SCOPED_TRACE index of a
  // failure can be replayed.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 2000; ++i) {
    Sample s = random_sample(rng);
    Sample d = decode(standin::encode_answers(s));
    SCOPED_TRACE(i);
    // Flags and the title must survive exactly; numbers only within rounding.
    for (Field f : {Field::crashed, Field::on_ground, Field::paused, Field::slew, Field::loading})
      ASSERT_EQ(d.flag(f), s.flag(f));
    ASSERT_EQ(*d.text(Field::aircraft), *s.text(Field::aircraft));
    // Half a raw step, and a few units in the last place for the rounding of
    // the raw value and of the formula.
    auto near = [&](Field f, double step) {
      const double want = *s.number(f);
      // ulp is the gap from |want| to the next double above it; for want = 0 it is the smallest
      // subnormal.
      const double ulp = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
      EXPECT_NEAR(*d.number(f), want, step / 2 + 8 * ulp) << field_name(f);
    };
    // Each step is the value of one raw unit, for example 196.850394 / 256 fpm for vs and 1 / 624
    // for G. agl adds the alt and ground steps because it is derived from both.
    near(Field::vs_fpm, 196.850394 / 256);
    near(Field::g_force, 1.0 / 624);
    near(Field::lat, 90.0 / 4.2957189152768e+16);
    near(Field::lon, 360.0 / 1.8446744073709552e+19);
    near(Field::alt_m, 1.0 / 4294967296.0);
    near(Field::agl_m, 1.0 / 256 + 1.0 / 4294967296.0);
    near(Field::pitch_deg, 360.0 / 4294967296.0);
    near(Field::bank_deg, 360.0 / 4294967296.0);
    near(Field::sim_rate, 1.0 / 256);
    // A decoded sample already sits on raw steps, so encoding and decoding it again must reproduce
    // it exactly.
    ASSERT_EQ(decode(standin::encode_answers(d)), d) << "encoding a decoded sample is exact";
  }
}

TEST(EncodeRoundTrip, random_raw_answers_of_small_integers_survive_decode_then_encode) {
  std::mt19937_64 rng(7);
  std::vector<Bytes> zero;
  for (const auto& o : OFFSETS) zero.emplace_back(o.size, 0);
  for (int i = 0; i < 2000; ++i) {
    auto raw = zero;
    // Answers 1, 2, 8, 9, 10 and 14 get random bytes across their whole width; lat, lon and the
    // title stay zero.
    for (std::size_t k : {1u, 2u, 8u, 9u, 10u, 14u})
      for (auto& b : raw[k]) b = static_cast<std::uint8_t>(rng());
    // Shifting right by 12 leaves 52 random bits, few enough for alt to convert to a double and
    // back without loss.
    std::uint64_t alt = rng() >> 12;  // within 2^52: exact as a double
    for (int b = 0; b < 8; ++b) raw[7][static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(alt >> (8 * b));
    // Every flag raw is set to 1, the raw that decodes to true in the decode tests, so encode must
    // write that same byte back.
    raw[0][0] = raw[6][0] = raw[11][0] = raw[12][0] = raw[13][0] = 1;
    ASSERT_EQ(standin::encode_answers(decode(raw)), raw) << i;
  }
}

// Out-of-range values are clamped to the raw limits. lon 180 and pitch 180 reach the largest
// positive raws, which decode to 180 and 179.99999991618097; G stops at 32767 / 624, and a
// negative rate becomes 0.
TEST(EncodeRoundTrip, values_beyond_the_range_are_clamped) {
  Sample s;
  s.set(Field::lon, 180.0);
  s.set(Field::pitch_deg, 180.0);
  s.set(Field::g_force, 1e9);
  s.set(Field::sim_rate, -3.0);
  Sample d = decode(standin::encode_answers(s));
  EXPECT_EQ(*d.number(Field::lon), 180.0);
  EXPECT_EQ(*d.number(Field::pitch_deg), 179.99999991618097);
  EXPECT_EQ(*d.number(Field::g_force), 32767.0 / 624.0);
  EXPECT_EQ(*d.number(Field::sim_rate), 0.0);
}

TEST(EncodeRoundTrip, long_title_is_cut_at_a_character_and_stays_zero_terminated) {
  std::string title;
  // Two hundred three-byte UTF-8 characters are far longer than the 256-byte answer.
  for (int i = 0; i < 200; ++i) title += "中";
  Sample s;
  s.set(Field::aircraft, title);
  auto answers = standin::encode_answers(s);
  ASSERT_EQ(answers[5].size(), 256u);
  // At two bytes each, 127 characters fill indexes 0 to 253. A 128th would need 254 and 255 and
  // leave no room for the zero, so it is dropped whole.
  EXPECT_EQ(answers[5][253], 0xD0) << "127 characters of two bytes";
  EXPECT_EQ(answers[5][254], 0) << "the 128th would not fit whole before the zero";
  // The decoded title is the first 127 characters, which is 381 bytes of UTF-8.
  EXPECT_EQ(*decode(answers).text(Field::aircraft), title.substr(0, 127 * 3));
}

}  // namespace
}  // namespace telemetry
