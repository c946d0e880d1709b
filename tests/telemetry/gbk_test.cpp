// The GBK title decoder: one undecodable byte dropped at a time.

#include <gtest/gtest.h>

#include "telemetry/fsuipc.h"
#include "telemetry/gbk.h"

namespace telemetry {
namespace {

// Each case is a byte string handed to gbk_decode and the UTF-8 text it must yield; name becomes
// the test's name, so it must be unique and made of letters, digits and underscores.
struct GbkCase {
  const char* name;
  Bytes bytes;
  std::string expected;
};

class GbkDecode : public ::testing::TestWithParam<GbkCase> {};

TEST_P(GbkDecode, gives_the_expected_text) { EXPECT_EQ(gbk_decode(GetParam().bytes), GetParam().expected); }

// The cases fix the drop rule: a byte that cannot start or finish a known pair is dropped alone
// and decoding resumes at the very next byte, so the follower of a dropped lead is read afresh.
// For example {0xD6, 0x30} gives "0", and {0xD6, 0xFF, 0x42} drops 0xD6, then drops 0xFF, and
// keeps "B".
const GbkCase kCases[] = {
    {"ascii_as_is", {0x43, 0x31, 0x37, 0x32}, "C172"},
    {"two_assigned_pairs", {0xD6, 0xD0, 0xCE, 0xC4}, "\u4E2D\u6587"},
    {"gbk_extension_pair", {0x81, 0x40}, "\u4E02"},
    {"ideographic_space", {0xA1, 0xA1}, "\u3000"},
    {"middle_dot", {0xA1, 0xA4}, "\u00B7"},
    {"lone_0x80_dropped", {0x41, 0x80, 0x42}, "AB"},
    {"lone_0xFF_dropped", {0x41, 0xFF, 0x42}, "AB"},
    {"0x80_before_a_pair_leaves_the_pair", {0x80, 0xD6, 0xD0}, "\u4E2D"},
    {"lead_at_the_end_dropped", {0x41, 0xD6}, "A"},
    {"lead_before_a_digit_drops_only_the_lead", {0xD6, 0x30}, "0"},
    {"ascii_letter_is_a_valid_trail_byte", {0xD6, 0x41}, "\u8AE5"},
    {"lead_before_0x7F_drops_only_the_lead", {0x81, 0x7F}, "\x7F"},
    {"lead_before_0xFF_drops_both_one_at_a_time", {0xD6, 0xFF, 0x42}, "B"},
    {"unassigned_pair_drops_its_lead_and_the_follower_starts_again", {0xA2, 0xA0, 0xD6, 0xD0}, "\u729E"},
    {"user_area_pair_is_unassigned", {0xAA, 0xA1}, ""},
    {"unassigned_follower_becomes_a_lead_of_its_own", {0xA2, 0xE3, 0xA1}, "\u606A"},
    {"follower_that_completes_a_pair_after_a_drop", {0xFE, 0xFE, 0xA1, 0xA1}, "\u3000"},
    {"empty", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, GbkDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GbkTable, has_the_two_byte_codes_of_the_code_page) {
  int assigned = 0;
  // Nonzero table entries count as assigned codes, so any change to the table's content shows up
  // as a different count.
  for (std::uint16_t cp : GBK_TABLE) assigned += cp != 0;
  EXPECT_EQ(assigned, 21791);
}

TEST(GbkEncode, round_trips_every_assigned_pair) {
  // Walks every lead from 0x81 to 0xFE against every trail from 0x40 to 0xFE; a pair that decodes
  // to nothing is skipped.
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      Bytes pair{static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
      std::string text = gbk_decode(pair);
      if (text.empty()) continue;
      std::string back = gbk_encode(text);
      // Compares decoded text, not bytes, so two pairs that decode to the same character still
      // pass; lead and trail are printed in hex to name the failing pair.
      ASSERT_EQ(gbk_decode(Bytes(back.begin(), back.end())), text) << std::hex << lead << " " << trail;
    }
}

TEST(GbkEncode, leaves_out_characters_the_code_page_lacks) {
  // The two non-ASCII characters between the letters are dropped without any replacement, which
  // leaves the ASCII letters joined.
  EXPECT_EQ(gbk_encode("A\u0E01B\xF0\x9F\x98\x80" "C"), "ABC");
  EXPECT_EQ(gbk_encode("\u4E2D"), "\xD6\xD0");
}

}  // namespace
}  // namespace telemetry
