// Runs every recorded case tests/data/replay/<case>.jsonl through the built
// quorvel-replay and compares its output with <case>.expected.jsonl. Two
// outputs may differ only in submission_id values (each must be 32
// lower-case hex digits, all different) and in the texts of "error" lines.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

struct ReplayRun {
  std::string out;
  int status = -1;
};

// Runs the replay binary through the shell with stderr discarded and collects all of stdout; the
// status stays -1 when popen fails or the child did not exit normally. Arguments are pasted into
// the command unchanged, so callers quote paths themselves.
ReplayRun run(const std::string& args) {
  ReplayRun r;
  std::string cmd = std::string("'") + REPLAY_BIN + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A final line break yields no empty last element, so text with or without one gives the same
// count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The line with submission_id values and error texts replaced by "*";
// collects the ids it replaced.
std::string normalised(const std::string& line, std::vector<std::string>& ids) {
  Json j = Json::parse(line);
  if (j.contains("result") && j["result"].contains("submission_id")) {
    ids.push_back(j["result"]["submission_id"].get<std::string>());
    j["result"]["submission_id"] = "*";
  }
  if (j.contains("error")) j["error"] = "*";
  // Both sides pass through the same serialiser, so spacing in the expected file need not match
  // the tool's output text exactly.
  return core::to_line(j);
}

std::vector<std::string> cases() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(REPLAY_DATA_DIR)) {
    std::string name = e.path().filename().string();
    const std::string suffix = ".expected.jsonl";
    // The name must be longer than the suffix, so a file named just ".expected.jsonl" is skipped.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name.substr(0, name.size() - suffix.size()));
  }
  // Sorting gives a fixed test order, since directory iteration order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

class RecordedCase : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedCase, OutputMatchesExpected) {
  const std::string dir = REPLAY_DATA_DIR;
  ReplayRun r = run("'" + dir + "/" + GetParam() + ".jsonl'");
  ASSERT_EQ(r.status, 0);
  std::ifstream f(dir + "/" + GetParam() + ".expected.jsonl");
  std::stringstream expected;
  expected << f.rdbuf();
  auto got = lines_of(r.out), want = lines_of(expected.str());
  ASSERT_EQ(got.size(), want.size()) << r.out;
  // Ids from the expected file go into ignored; only the tool's own ids are checked for form and
  // uniqueness.
  std::vector<std::string> ids, ignored;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(normalised(got[i], ids), normalised(want[i], ignored)) << "line " << i + 1;
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param; });

TEST(ReplayCommand, InvalidLineExitsWithStatus2AndLineNumber) {
  fs::path tmp = fs::temp_directory_path() / ("quorvel-replay-bad-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream o(tmp);
    o << "{\"event\": null}\n\n{\"t\": 1.0, \"bogus\": 1}\n{\"t\": 2.0, \"lost\": \"x\"}\n";
  }
  // Redirection order matters: stderr is pointed at the pipe first, then stdout is discarded, so
  // only the error text is read.
  std::string cmd = std::string("'") + REPLAY_BIN + "' '" + tmp.string() + "' 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n = fread(buf, 1, sizeof buf, p);
  int st = pclose(p);
  fs::remove(tmp);
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_NE(std::string(buf, n).find("line 3"), std::string::npos) << std::string(buf, n);
}

TEST(ReplayCommand, OptionsLineAndWrongSampleType) {
  fs::path tmp = fs::temp_directory_path() / ("quorvel-replay-opt-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream o(tmp);
    // The options line passes flags to the tool; the fourth line gives on_ground an array, the
    // wrong type, which must end the run with status 2.
    o << "{\"options\": [\"--mock\", \"--logged-out\"]}\n"
      << "{\"event\": {\"id\": 1, \"name\": \"n\", \"mode_label\": \"m\"}}\n"
      << "{\"t\": 1.0, \"sample\": {\"on_ground\": false, \"vs_fpm\": 0}}\n"
      << "{\"t\": 2.0, \"sample\": {\"on_ground\": [1]}}\n";
  }
  ReplayRun r = run("'" + tmp.string() + "'");
  fs::remove(tmp);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "logged out: no detector sees the sample";
}

}  // namespace
