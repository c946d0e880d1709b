/*
 * Checks the two JSON writers. to_line writes one line with ", " and ": " separators, keeps
 * members in the order they were added, and writes floats with a decimal point or an exponent
 * while integers stay bare. to_indented steps two spaces per level, uses the given line ending,
 * and keeps empty arrays as [].
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

namespace {

using core::Json;

TEST(JsonLineTest, SeparatorsOrderAndNumbers) {
  Json r = Json::object();
  r["touchdown_fpm"] = -152.4;
  r["touchdown_g"] = 1.234;
  r["flight_seconds"] = 61.0;
  r["aircraft"] = "模拟机型 C172";
  r["lat"] = 31.19;
  r["event_id"] = 7;
  r["t"] = 0;
  r["list"] = Json::array({1e-05, true, nullptr, Json::object()});
  EXPECT_EQ(core::to_line(r),
            "{\"touchdown_fpm\": -152.4, \"touchdown_g\": 1.234, \"flight_seconds\": 61.0, "
            "\"aircraft\": \"模拟机型 C172\", \"lat\": 31.19, \"event_id\": 7, \"t\": 0, "
            "\"list\": [1e-05, true, null, {}]}");
}

TEST(JsonLineTest, EmptyArrayAndEscapes) {
  EXPECT_EQ(core::to_line(Json::array()), "[]");
  EXPECT_EQ(core::to_line(Json("a\"b\\c\nd\te\x01")), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
}

TEST(JsonLineTest, ParsedFloatsStayFloats) {
  Json v = Json::parse(R"([1.0, 1, -0.0, 2.50, 1e16])");
  // Parsing keeps 1.0 and -0.0 as floats and 1 as an integer. 2.50 loses its trailing zero, and
  // 1e16 switches to exponent form.
  EXPECT_EQ(core::to_line(v), "[1.0, 1, -0.0, 2.5, 1e+16]");
}

TEST(JsonIndentedTest, ReportForm) {
  Json r = Json::object();
  r["ok"] = true;
  r["gui"] = "FSX 赛事客户端 · Tindrel";
  r["fsx"] = Json::object({{"lat", 1.0}, {"aircraft", ""}});
  r["empty"] = Json::array();
  EXPECT_EQ(core::to_indented(r, "\r\n"),
            "{\r\n  \"ok\": true,\r\n  \"gui\": \"FSX 赛事客户端 · Tindrel\",\r\n  \"fsx\": {\r\n"
            "    \"lat\": 1.0,\r\n    \"aircraft\": \"\"\r\n  },\r\n  \"empty\": []\r\n}");
}

TEST(JsonIndentedTest, NestedArray) {
  Json v = Json::parse(R"({"a": [1, [2.0]]})");
  EXPECT_EQ(core::to_indented(v, "\n"), "{\n  \"a\": [\n    1,\n    [\n      2.0\n    ]\n  ]\n}");
}

}  // namespace
