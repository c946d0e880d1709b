/*
 * Tests seed loading. The demo seed is read from disk with its password taken from a fake
 * environment, a password file is read relative to a given directory, and a table of malformed
 * seeds must each make parse_seed throw a SeedError whose text contains the row's fragment.
 * env_with supplies the fake environment from a fixed map. pilot builds an entry for ace with
 * extra members merged in, and seed_with places the pilots beside the single course event 30.
 */
#include "race_server/seed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "race_server/course_flight.h"
#include "server/temp_dir.h"

namespace race_server {
namespace {

// Captures the map by value, so the lookup outlives the argument. A missing name gives nullopt,
// which differs from a variable that is set but empty.
EnvLookup env_with(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Members of extra overwrite the defaults of the same name, such as display_name.
Json pilot(Json extra) {
  Json p = {{"username", "ace"}, {"display_name", "王牌"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
  return p;
}

Json seed_with(Json pilots) {
  return {{"pilots", pilots}, {"events", Json::array({race_server_test::course_event(30)})}};
}

TEST(Seed, demo_seed_loads_with_the_password_from_the_environment) {
  Seed seed = load_seed(QUORVEL_DEMO_SEED, env_with({{"QUORVEL_DEMO_PASSWORD", "s3cret"}}));
  ASSERT_EQ(seed.pilots.size(), 1u);
  EXPECT_EQ(seed.pilots[0].username, "demo");
  EXPECT_EQ(seed.pilots[0].display_name, "演示飞行员");
  EXPECT_EQ(seed.pilots[0].password, "s3cret");
  EXPECT_EQ(seed.events.size(), 3u);
  // The demo pilot's current event is the third event, which must carry a course with at least
  // four checkpoints.
  EXPECT_EQ(seed.pilots[0].current_event, seed.events[2]["id"]);
  EXPECT_TRUE(seed.events[2]["course"]["checkpoints"].size() >= 4);
}

TEST(Seed, password_file_is_read_beside_the_seed_without_its_line_end) {
  testing_files::TempDir dir;
  // The trailing CR LF is stripped, but the inner space is kept as part of the password.
  testing_files::write_bytes(dir.path() / "ace.pw", "pa ss\r\n");
  Seed seed = parse_seed(seed_with(Json::array({pilot({{"password_file", "ace.pw"}, {"current_event", 30}})})),
                         dir.path(), env_with({}));
  EXPECT_EQ(seed.pilots[0].password, "pa ss");
}

struct BadSeedCase {
  const char* name;
  Json doc;
  const char* expected;
};

// Each document breaks one rule. Rows that test something else give a valid password source, so
// that the intended rule is the one that fails.
const BadSeedCase kBadSeeds[] = {
    {"clear_password_is_refused", seed_with(Json::array({pilot({{"password", "x"}})})), "never holds a password"},
    {"unset_variable_is_refused", seed_with(Json::array({pilot({{"password_env", "NOT_SET"}})})),
     "NOT_SET is not set"},
    {"empty_password_is_refused", seed_with(Json::array({pilot({{"password_env", "EMPTY"}})})),
     "password of ace is empty"},
    {"both_sources_are_refused", seed_with(Json::array({pilot({{"password_env", "PW"}, {"password_file", "f"}})})),
     "exactly one"},
    {"missing_password_file_is_refused", seed_with(Json::array({pilot({{"password_file", "absent.pw"}})})),
     "cannot open"},
    {"unknown_current_event_is_refused", seed_with(Json::array({pilot({{"password_env", "PW"}, {"current_event", 31}})})),
     "current_event 31 is not an event"},
    {"seeded_used_is_refused",
     {{"pilots", Json::array()}, {"events", Json::array({{{"id", 1}, {"name", "a"}, {"mode_label", "b"}, {"used", 2}}})}},
     "counted by the server"},
    {"course_without_checkpoints_is_refused",
     {{"pilots", Json::array()},
      {"events", Json::array({{{"id", 1}, {"name", "a"}, {"mode_label", "b"},
                               {"course", {{"id", 1}, {"revision", 1}, {"name", "c"}, {"laps", 1},
                                           {"checkpoints", Json::array()}}}}})}},
     "checkpoints must be a non-empty array"},
    {"course_with_zero_laps_is_refused",
     {{"pilots", Json::array()},
      {"events", Json::array({{{"id", 1}, {"name", "a"}, {"mode_label", "b"},
                               {"course", {{"id", 1}, {"revision", 1}, {"name", "c"}, {"laps", 0},
                                           {"checkpoints", Json::array({{{"id", 1}, {"kind", "X"}, {"name", "n"}}})}}}}})}},
     "laps must be a whole number of at least 1"},
    {"repeated_event_id_is_refused",
     {{"pilots", Json::array()},
      {"events", Json::array({{{"id", 1}, {"name", "a"}, {"mode_label", "b"}},
                              {{"id", 1}, {"name", "c"}, {"mode_label", "d"}}})}},
     "used twice"},
    {"time_race_without_finish_gate_is_refused",
     {{"pilots", Json::array()},
      {"events", Json::array({{{"id", 1}, {"name", "a"}, {"mode_label", "b"}, {"mode", "time"},
                               {"start_gate", {31.0, 121.0, 31.01, 121.0}}}})}},
     "events[0]"},
    {"pilots_missing_is_refused", Json::object(), "\"pilots\" must be an array"},
};

class BadSeed : public ::testing::TestWithParam<BadSeedCase> {};

TEST_P(BadSeed, names_the_reason) {
  try {
    // The fake environment knows only PW and EMPTY, so NOT_SET is unset and EMPTY yields an empty
    // password. The temp directory is the base for password files, where absent.pw is expected not
    // to exist.
    parse_seed(GetParam().doc, std::filesystem::temp_directory_path(), env_with({{"PW", "pw"}, {"EMPTY", ""}}));
    FAIL() << "accepted";
  } catch (const SeedError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadSeed, ::testing::ValuesIn(kBadSeeds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace race_server
