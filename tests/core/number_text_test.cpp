/*
 * Table-driven tests of the number-to-text functions in core. number_text gives the shortest text
 * that reads back to the same double, always with a decimal part for whole values. It writes plain
 * form from 1e-4 up to below 1e16 and exponent form outside that range, and gives fixed words for
 * non-finite values. general6 gives six significant digits without trailing zeros. fixed_text and
 * round_to round the stored binary value, with exact ties going to the even digit.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TextCase {
  const char* name;
  double value;
  const char* expected;
};

const TextCase kNumberText[] = {
    {"whole_keeps_one_decimal", 61.0, "61.0"},
    {"zero", 0.0, "0.0"},
    {"negative_zero_keeps_sign", -0.0, "-0.0"},
    {"negative_whole", -120.0, "-120.0"},
    {"shortest_round_trip", 0.1, "0.1"},
    {"third", 1.0 / 3.0, "0.3333333333333333"},
    {"small_plain_at_exponent_minus_4", 0.0001, "0.0001"},
    {"below_exponent_minus_4_uses_exponent", 1e-05, "1e-05"},
    {"small_with_digits", 1.5e-07, "1.5e-07"},
    {"large_plain_below_1e16", 1234567890123456.0, "1234567890123456.0"},
    {"from_exponent_16_uses_exponent", 1e16, "1e+16"},
    {"large_with_digits", 1.25e17, "1.25e+17"},
    {"touchdown_g", 1.234, "1.234"},
    {"fpm", -152.4, "-152.4"},
    {"lat", 31.19, "31.19"},
    {"g_limit", 52.51121794871795, "52.51121794871795"},
    {"pitch", 179.99999991618097, "179.99999991618097"},
    {"huge_exponent", 1e300, "1e+300"},
    {"tiny", 5e-324, "5e-324"},
};

class NumberTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberTextTest, Shortest) { EXPECT_EQ(core::number_text(GetParam().value), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Values, NumberTextTest, ::testing::ValuesIn(kNumberText),
                         [](const auto& info) { return std::string(info.param.name); });

// NaN and both infinities map to the fixed words "NaN", "Infinity" and "-Infinity".
TEST(NumberTextTest, NonFinite) {
  EXPECT_EQ(core::number_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(core::number_text(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(core::number_text(-std::numeric_limits<double>::infinity()), "-Infinity");
}

// Six significant digits with trailing zeros and the point dropped: 3/256 = 0.01171875 becomes
// 0.0117188, and 255.99609375 becomes 255.996.
const TextCase kGeneral6[] = {
    {"one", 1.0, "1"},
    {"quarter", 0.25, "0.25"},
    {"four", 4.0, "4"},
    {"one_256th", 1.0 / 256, "0.00390625"},
    {"three_256th", 3.0 / 256, "0.0117188"},
    {"max_rate", 255.99609375, "255.996"},
    {"half", 0.5, "0.5"},
    {"zero", 0.0, "0"},
};

class General6Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(General6Test, SixSignificant) { EXPECT_EQ(core::general6(GetParam().value), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Values, General6Test, ::testing::ValuesIn(kGeneral6),
                         [](const auto& info) { return std::string(info.param.name); });

struct RoundCase {
  const char* name;
  double value;
  int decimals;
  const char* fixed;
  double rounded;
};

// 12.25, 0.125, 0.375 and 2.5 are exact binary ties and go to the even digit. 12.35 is stored
// slightly below its tie, so it rounds down to 12.3, and -0.04 at one decimal gives a negative
// zero.
const RoundCase kRound[] = {
    {"tie_to_even_down", 12.25, 1, "12.2", 12.2},
    {"just_below_tie", 12.35, 1, "12.3", 12.3},
    {"eighth_tie_to_even", 0.125, 2, "0.12", 0.12},
    {"negative_rounds_to_negative_zero", -0.04, 1, "-0.0", -0.0},
    {"fpm", -250.04, 1, "-250.0", -250.0},
    {"g_three_decimals", 1.2345, 3, "1.234", 1.234},
    {"seven_decimals", 45.123456789, 7, "45.1234568", 45.1234568},
    {"lat_fixed_7", 31.19, 7, "31.1900000", 31.19},
    {"two_decimals_up", 83.1, 2, "83.10", 83.1},
    {"whole", 61.0, 1, "61.0", 61.0},
    {"tie_to_even_up", 0.375, 2, "0.38", 0.38},
    {"six_decimals", 0.1 + 0.2, 6, "0.300000", 0.3},
    {"zero_decimals_tie", 2.5, 0, "2", 2.0},
};

class RoundTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundTest, FixedAndRounded) {
  const auto& c = GetParam();
  EXPECT_EQ(core::fixed_text(c.value, c.decimals), c.fixed);
  double r = core::round_to(c.value, c.decimals);
  EXPECT_EQ(r, c.rounded);
  // EXPECT_EQ counts -0.0 and 0.0 as equal, so the sign is checked on its own.
  EXPECT_EQ(std::signbit(r), std::signbit(c.rounded));
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTest, ::testing::ValuesIn(kRound),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
