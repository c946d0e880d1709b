/*
 * Tests core::is_set, the truth rule for JSON values. Null, false, any zero, empty text, an empty
 * array and an empty object are unset; every other listed value is set. A table of named cases
 * drives a parameterised test, and a separate test covers member lookups.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace {

using core::Json;

struct SetCase {
  const char* name;
  const char* json;
  bool expected;
};

const SetCase kSetCases[] = {
    {"null_is_unset", "null", false},
    {"false_is_unset", "false", false},
    {"true_is_set", "true", true},
    {"integer_zero_is_unset", "0", false},
    {"float_zero_is_unset", "0.0", false},
    {"negative_zero_is_unset", "-0.0", false},
    {"one_is_set", "1", true},
    {"negative_is_set", "-3", true},
    {"empty_text_is_unset", "\"\"", false},
    {"space_text_is_set", "\" \"", true},
    {"empty_array_is_unset", "[]", false},
    {"array_of_zero_is_set", "[0]", true},
    {"empty_object_is_unset", "{}", false},
    {"object_is_set", "{\"a\": null}", true},
};

class SetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetTest, TruthMatches) {
  const auto& c = GetParam();
  EXPECT_EQ(core::is_set(Json::parse(c.json)), c.expected) << c.json;
}

INSTANTIATE_TEST_SUITE_P(Values, SetTest, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing member reads as unset, and member_set combines the lookup with the truth test. member
// on a non-object gives null instead of throwing.
TEST(SetTest, AbsentMemberIsUnset) {
  Json o = Json::parse(R"({"a": 1, "b": 0})");
  EXPECT_FALSE(core::is_set(core::member(o, "missing")));
  EXPECT_FALSE(core::member_set(o, "b"));
  EXPECT_TRUE(core::member_set(o, "a"));
  EXPECT_EQ(core::member(Json(5), "a"), nullptr);
}

}  // namespace
