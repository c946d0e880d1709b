/*
 * Checks the race-result verdict rules: the landing score from touchdown rate and G, how a record
 * is classified by its members, the shape check that names a wrongly typed member, and the texts
 * of accepted verdicts. The score table fits a rule with no cost up to 60 fpm and 1.2 G, then a
 * tenth of a point per extra fpm and five points per extra tenth of G, floored at zero.
 */
#include "race_server/verdict.h"

#include <gtest/gtest.h>

namespace race_server {
namespace {

struct ScoreCase {
  const char* name;
  double fpm, g, expected;
};

const ScoreCase kScores[] = {
    {"soft_landing_scores_100", -55.0, 1.1, 100.0},
    {"harder_rate_costs_a_tenth_per_fpm", -160.0, 1.2, 90.0},
    {"rate_sign_does_not_matter", 160.0, 1.2, 90.0},
    {"high_g_costs_five_per_tenth", -60.0, 1.5, 85.0},
    {"very_hard_landing_floors_at_zero", -1500.0, 3.0, 0.0},
};

class LandingScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(LandingScore, matches) { EXPECT_DOUBLE_EQ(landing_score(GetParam().fpm, GetParam().g), GetParam().expected); }

// The case name becomes the test name, so each name must stay a unique, valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, LandingScore, ::testing::ValuesIn(kScores),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Verdict, kinds_follow_status_and_proof) {
  EXPECT_EQ(record_kind(Json{{"touchdown_fpm", -1.0}}), RecordKind::landing);
  EXPECT_EQ(record_kind(Json{{"status", "crashed"}}), RecordKind::crash);
  EXPECT_EQ(record_kind(Json{{"status", "finished"}}), RecordKind::gate_finish);
  // The mere presence of checkpoint_proof, even as null, turns a finished record into a course
  // finish.
  EXPECT_EQ(record_kind(Json{{"status", "finished"}, {"checkpoint_proof", nullptr}}), RecordKind::course_finish);
  EXPECT_FALSE(record_kind(Json{{"status", "landed"}}).has_value());
  EXPECT_FALSE(record_kind(Json{{"status", 1}}).has_value());
}

TEST(Verdict, landing_with_text_position_is_refused_by_name) {
  Json landing = {{"touchdown_fpm", -152.4}, {"touchdown_g", 1.234}, {"flight_seconds", 61.0},
                  {"aircraft", "C172"},      {"lat", "31.19"},       {"lon", 121.33}};
  EXPECT_EQ(record_shape_problem(RecordKind::landing, landing), "结果格式错误：lat 必须是数字");
  landing["lat"] = 31.19;
  EXPECT_FALSE(record_shape_problem(RecordKind::landing, landing).has_value());
  Verdict v = accepted_verdict(RecordKind::landing, landing, nullptr);
  // Worked score: 92.4 fpm over 60 costs 9.24 and 0.034 G over 1.2 costs 1.7, leaving 89.06, which
  // appears rounded to 89.1 in both the text and the score.
  EXPECT_EQ(v.text, "接地 -152.4 fpm，G 1.234，得分 89.1");
  EXPECT_EQ(v.score, 89.1);
}

TEST(Verdict, finish_time_is_written_with_two_decimals) {
  Json finish = {{"status", "finished"}, {"time_seconds", 83.1}};
  EXPECT_EQ(accepted_verdict(RecordKind::gate_finish, finish, nullptr).text, "计时赛完成，用时 83.10 秒");
  EXPECT_EQ(accepted_verdict(RecordKind::course_finish, finish, 2).text, "官方赛道复核通过：2 圈，用时 83.10 秒");
}

}  // namespace
}  // namespace race_server
