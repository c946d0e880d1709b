// Decoding FSUIPC answers into a sample: formulas to the last bit, the title
// rule, and malformed answer lists.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/errors.h"
#include "core/json_text.h"
#include "telemetry/offsets.h"
#include "telemetry/readiness.h"

namespace telemetry {
namespace {

// Answers of the sizes of the first `count` entries of OFFSETS, all zero.
std::vector<Bytes> zero_answers(std::size_t count = 15) {
  // Each answer takes its size from OFFSETS so that a test overwrites only the bytes it cares
  // about. The sixteen-answer case below therefore appends its extra answer by hand.
  std::vector<Bytes> a;
  for (std::size_t i = 0; i < count; ++i) a.emplace_back(OFFSETS[i].size, 0);
  return a;
}

// Writes `value` little-endian over the first bytes of answer `index`.
template <class T>
void put(std::vector<Bytes>& a, std::size_t index, T value) {
  // Casting to uint64 sign-extends negative values, so the low bytes hold the two's complement
  // form: put<int32_t>(a, 1, -256) writes 00 FF FF FF. The answer must be at least sizeof(T) bytes
  // long, because the index is not checked.
  auto u = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) a[index][i] = static_cast<std::uint8_t>(u >> (8 * i));
}

TEST(Decode, all_zero_answers_give_zeros_false_and_an_empty_title_in_field_order) {
  // Keys follow the sample's field order, not the answer order: crashed is answer 6 yet prints
  // first. telemetry_source is missing because decode does not set it.
  EXPECT_EQ(core::to_line(decode(zero_answers()).to_json()),
            "{\"crashed\": false, \"on_ground\": false, \"vs_fpm\": 0.0, \"g_force\": 0.0, \"lat\": 0.0, "
            "\"lon\": 0.0, \"aircraft\": \"\", \"alt_m\": 0.0, \"agl_m\": 0.0, \"pitch_deg\": 0.0, "
            "\"bank_deg\": 0.0, \"paused\": false, \"slew\": false, \"loading\": false, \"sim_rate\": 0.0}");
}

TEST(Decode, all_zero_answers_with_a_source_are_not_ready) {
  // Every field is present and a source is set, yet the sample is not ready, so readiness depends
  // on the decoded values and not only on which fields exist.
  Sample s = decode(zero_answers());
  s.set(Field::telemetry_source, FSX_SOURCE_NAME);
  EXPECT_FALSE(telemetry_ready(s));
}

// The `raw` step edits the zero answers. The decoded `field` must then match `expected` in both
// variant alternative and value.
struct ValueCase {
  const char* name;
  std::function<void(std::vector<Bytes>&)> raw;
  Field field;
  Value expected;
};

class DecodeValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DecodeValue, gives_the_exact_value) {
  auto a = zero_answers();
  GetParam().raw(a);
  Sample s = decode(a);
  const Value& got = s.get(GetParam().field);
  // Comparing the alternative first makes, say, a flag decoded as a double fail here instead of
  // inside std::get.
  ASSERT_EQ(got.index(), GetParam().expected.index());
  if (auto d = std::get_if<double>(&got)) {
    // Bit for bit, the sign of zero included.
    EXPECT_EQ(std::signbit(*d), std::signbit(std::get<double>(GetParam().expected)));
    // The comparison is exact, so each expected value must equal the decoder's result bit for bit.
    // The vs cases, for example, pin (raw / 256) * 196.850394 rather than raw * 196.850394 / 256,
    // which can round differently.
    EXPECT_EQ(*d, std::get<double>(GetParam().expected)) << core::to_line(s.to_json());
  } else {
    EXPECT_EQ(got, GetParam().expected);
  }
}

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Answer indexes are 0 on_ground, 1 vs, 2 g, 3 lat, 4 lon, 5 title, 6 crashed, 7 alt, 8 ground, 9
// pitch, 10 bank, 11 paused, 12 slew, 13 loading and 14 rate. on_ground and crashed are true for
// raw 1 but false for 2 and 256, while paused, slew and loading are true for other non-zero raws.
// G is raw / 624, so 32767 gives 52.5112…; rate is raw / 256, so 65535 gives 255.99609375.
const ValueCase kValueCases[] = {
    {"on_ground_raw_1_is_true", [](auto& a) { put<std::uint16_t>(a, 0, 1); }, Field::on_ground, true},
    {"on_ground_raw_2_is_false", [](auto& a) { put<std::uint16_t>(a, 0, 2); }, Field::on_ground, false},
    {"crashed_raw_1_is_true", [](auto& a) { put<std::uint16_t>(a, 6, 1); }, Field::crashed, true},
    {"crashed_raw_256_is_false", [](auto& a) { put<std::uint16_t>(a, 6, 256); }, Field::crashed, false},
    {"paused_raw_2_is_true", [](auto& a) { put<std::uint16_t>(a, 11, 2); }, Field::paused, true},
    {"slew_raw_65535_is_true", [](auto& a) { put<std::uint16_t>(a, 12, 65535); }, Field::slew, true},
    {"loading_raw_128_is_true", [](auto& a) { put<std::uint8_t>(a, 13, 128); }, Field::loading, true},
    {"vs_raw_minus_256_is_minus_196_850394", [](auto& a) { put<std::int32_t>(a, 1, -256); }, Field::vs_fpm,
     -196.850394},
    {"vs_raw_1_divides_before_multiplying", [](auto& a) { put<std::int32_t>(a, 1, 1); }, Field::vs_fpm,
     (1.0 / 256.0) * 196.850394},
    {"vs_raw_333_divides_before_multiplying", [](auto& a) { put<std::int32_t>(a, 1, 333); }, Field::vs_fpm,
     (333.0 / 256.0) * 196.850394},
    {"g_raw_624_is_1", [](auto& a) { put<std::int16_t>(a, 2, 624); }, Field::g_force, 1.0},
    {"g_raw_32767", [](auto& a) { put<std::int16_t>(a, 2, 32767); }, Field::g_force, 52.51121794871795},
    {"g_raw_minus_32768", [](auto& a) { put<std::int16_t>(a, 2, -32768); }, Field::g_force, -52.51282051282051},
    {"lat_raw_42957189152768000_is_90", [](auto& a) { put<std::int64_t>(a, 3, 42957189152768000); }, Field::lat,
     90.0},
    {"lat_raw_max_lies_beyond_90", [](auto& a) { put<std::int64_t>(a, 3, I64_MAX); }, Field::lat,
     (9223372036854775807.0 * 90.0) / 4.2957189152768e+16},
    {"lon_raw_min_is_minus_180", [](auto& a) { put<std::int64_t>(a, 4, I64_MIN); }, Field::lon, -180.0},
    {"lon_raw_max_is_180", [](auto& a) { put<std::int64_t>(a, 4, I64_MAX); }, Field::lon, 180.0},
    {"alt_100_m", [](auto& a) { put<std::int64_t>(a, 7, std::int64_t{100} << 32); }, Field::alt_m, 100.0},
    {"agl_is_alt_minus_ground",
     [](auto& a) {
       // The alt raw is a 64-bit value with 32 fraction bits, so 100 << 32 is 100 m. The ground
       // raw 5120 / 256 is 20 m, which leaves 80 m above ground.
       put<std::int64_t>(a, 7, std::int64_t{100} << 32);
       put<std::int32_t>(a, 8, 5120);
     },
     Field::agl_m, 80.0},
    {"agl_with_negative_ground",
     [](auto& a) {
       // 3 << 31 is 1.5 * 2^32, so alt is 1.5 m. Ground -640 / 256 is -2.5 m, and agl is 1.5 -
       // (-2.5) = 4 m, more than the altitude itself.
       put<std::int64_t>(a, 7, std::int64_t{3} << 31);
       put<std::int32_t>(a, 8, -640);
     },
     Field::agl_m, 1.5 - (-640.0 / 256.0)},
    {"pitch_raw_2_pow_30_is_90", [](auto& a) { put<std::int32_t>(a, 9, 1 << 30); }, Field::pitch_deg, 90.0},
    {"pitch_raw_min_is_minus_180", [](auto& a) { put<std::int32_t>(a, 9, INT32_MIN); }, Field::pitch_deg, -180.0},
    {"pitch_raw_max", [](auto& a) { put<std::int32_t>(a, 9, INT32_MAX); }, Field::pitch_deg, 179.99999991618097},
    {"bank_keeps_the_simulator_sign", [](auto& a) { put<std::int32_t>(a, 10, -(1 << 29)); }, Field::bank_deg, -45.0},
    {"rate_raw_256_is_1", [](auto& a) { put<std::uint16_t>(a, 14, 256); }, Field::sim_rate, 1.0},
    {"rate_raw_128_is_half", [](auto& a) { put<std::uint16_t>(a, 14, 128); }, Field::sim_rate, 0.5},
    {"rate_raw_65535", [](auto& a) { put<std::uint16_t>(a, 14, 65535); }, Field::sim_rate, 255.99609375},
};

// Case names become test names. Angles scale the 32-bit raw by 360 / 2^32, so 2^30 is 90 degrees
// and INT32_MIN is -180. Longitude scales its 64-bit raw by 360 / 2^64, so INT64_MIN and INT64_MAX
// (which is 2^63 as a double) give -180 and 180.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeValue, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Latitude is raw * 90 / 4.2957189152768e16 with the product taken first. The largest raw
// therefore gives about 214.7 * 90 ≈ 19323.97 degrees, because decode does not clamp the value to
// 90.
TEST(Decode, lat_of_raw_max_is_about_19323_97) {
  auto a = zero_answers();
  put<std::int64_t>(a, 3, I64_MAX);
  EXPECT_NEAR(*decode(a).number(Field::lat), 19323.97, 0.01);
}

struct TitleCase {
  const char* name;
  Bytes bytes;
  std::string expected;
};

class DecodeTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DecodeTitle, decodes_up_to_the_first_zero) {
  auto a = zero_answers();
  Bytes title = GetParam().bytes;
  title.resize(256, 0x41);  // anything after the zero must not matter; no zero: all 256 bytes
  // Answer 5 holds the title. The 'A' padding after the zero makes any read past the zero show up
  // as extra letters.
  a[5] = title;
  EXPECT_EQ(*decode(a).text(Field::aircraft), GetParam().expected);
}

// Bytes are decoded only up to the first zero. The two-byte pairs become the expected characters,
// and a lone 0x80 byte is dropped rather than failing the decode.
const TitleCase kTitleCases[] = {
    {"c172_then_zero", {0x43, 0x31, 0x37, 0x32, 0x00, 0xFF, 0xD6}, "C172"},
    {"chinese_pair", {0xD6, 0xD0, 0xCE, 0xC4, 0x00}, "\u4E2D\u6587"},
    {"lone_0x80_is_dropped", {0x41, 0x80, 0x42, 0x00}, "AB"},
    {"empty_when_zero_first", {0x00, 0x43}, ""},
    {"no_zero_decodes_all_256", {}, std::string(256, 'A')},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodeTitle, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the integer answers, the title answer has no fixed length: a single byte with no zero and
// an empty answer both decode.
TEST(Decode, title_of_any_length_is_accepted) {
  auto a = zero_answers();
  a[5] = Bytes{0x43};
  EXPECT_EQ(*decode(a).text(Field::aircraft), "C");
  a[5] = Bytes{};
  EXPECT_EQ(*decode(a).text(Field::aircraft), "");
}

TEST(Decode, seven_answers_give_the_first_seven_fields_only_and_are_not_ready) {
  // Seven answers cover indexes 0 to 6, so the present fields are exactly those answers' fields,
  // crashed included even though it comes from the last of them.
  Sample s = decode(zero_answers(7));
  EXPECT_EQ(core::to_line(s.to_json()),
            "{\"crashed\": false, \"on_ground\": false, \"vs_fpm\": 0.0, \"g_force\": 0.0, \"lat\": 0.0, "
            "\"lon\": 0.0, \"aircraft\": \"\"}");
  // Adding a title and a source does not make the sample ready, because the later fields, sim_rate
  // among them, are absent.
  s.set(Field::aircraft, "C172");
  s.set(Field::telemetry_source, FSX_SOURCE_NAME);
  EXPECT_FALSE(telemetry_ready(s)) << "no sim_rate";
}

// Only the caller sets telemetry_source (the tests use FSX_SOURCE_NAME), so a decoded sample must
// come without it.
TEST(Decode, has_no_telemetry_source) { EXPECT_FALSE(decode(zero_answers()).has(Field::telemetry_source)); }

TEST(Decode, wrong_answer_counts_fail) {
  // Only 15 or 7 answers are accepted; every other count tried here throws core::DataError.
  for (std::size_t n : {0u, 1u, 6u, 8u, 9u, 14u}) EXPECT_THROW(decode(zero_answers(n)), core::DataError) << n;
  // zero_answers sizes answers from OFFSETS only, so the sixteenth answer is appended by hand.
  auto sixteen = zero_answers();
  sixteen.push_back(Bytes(2, 0));
  EXPECT_THROW(decode(sixteen), core::DataError);
}

struct SizeCase {
  const char* name;
  std::size_t index;
  std::size_t size;
};

class DecodeAnswerSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecodeAnswerSize, integer_answer_of_the_wrong_length_fails) {
  auto a = zero_answers();
  // Each fixed-width answer must be exactly its integer's size. Shorter and longer answers both
  // throw instead of being cut or padded.
  a[GetParam().index] = Bytes(GetParam().size, 0);
  EXPECT_THROW(decode(a), core::DataError);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeAnswerSize,
                         ::testing::Values(SizeCase{"on_ground_short", 0, 1}, SizeCase{"vs_long", 1, 5},
                                           SizeCase{"g_short", 2, 1}, SizeCase{"lat_short", 3, 4},
                                           SizeCase{"crashed_long", 6, 4}, SizeCase{"alt_short", 7, 7},
                                           SizeCase{"ground_empty", 8, 0}, SizeCase{"loading_empty", 13, 0},
                                           SizeCase{"rate_long", 14, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, loading_reads_only_the_first_byte) {
  auto a = zero_answers();
  // Unlike the other integer answers, a longer loading answer is accepted. Only its first byte
  // (here 0) is read, so the trailing 1s do not make it true.
  a[13] = Bytes{0, 1, 1};
  EXPECT_EQ(decode(a).get(Field::loading), Value(false));
}

}  // namespace
}  // namespace telemetry
