/*
 * Checks that new_uuid_hex gives 32 lowercase hex digits with the version-4 and variant bits and
 * no repeats across 200 calls, and that local_hms formats hh:mm:ss, both for now and for time 0.
 */
#include "core/clock.h"
#include "core/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(UuidTest, VersionFourHexWithoutHyphens) {
  std::set<std::string> seen;
  const std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  for (int i = 0; i < 200; ++i) {
    std::string id = core::new_uuid_hex();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(LocalTimeTest, TwoDigitFields) {
  const std::regex form("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$");
  EXPECT_TRUE(std::regex_match(core::local_hms(), form));
  EXPECT_TRUE(std::regex_match(core::local_hms(0.0), form));
}

}  // namespace
