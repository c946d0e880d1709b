// The machine identifier file and the machine name.

#include "server/machine_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "server/temp_dir.h"

namespace {

using testing_files::read_bytes;
using testing_files::TempDir;
using testing_files::write_bytes;

// Freshly made identifiers are 32 lower-case hex digits, which is how these tests tell a new one
// from file content.
bool is_new_identifier(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }

TEST(MachineId, identifier_with_line_break_is_trimmed_and_file_left_alone) {
  TempDir dir;
  const auto file = dir.path() / "machine-id.txt";
  write_bytes(file, "  my-machine-1\r\n");
  // Surrounding white space, here leading spaces and the CRLF, is trimmed from the returned value
  // only; the file keeps its bytes.
  EXPECT_EQ(server::machine_id(file), "my-machine-1");
  EXPECT_EQ(read_bytes(file), "  my-machine-1\r\n");
}

TEST(MachineId, missing_file_gets_a_new_identifier_that_stays) {
  TempDir dir;
  const auto file = dir.path() / "machine-id.txt";
  const std::string id = server::machine_id(file);
  EXPECT_TRUE(is_new_identifier(id)) << id;
  EXPECT_EQ(read_bytes(file), id);  // no line break
  // The second call reads back the identifier the first one wrote.
  EXPECT_EQ(server::machine_id(file), id);
}

struct ReplacedCase {
  const char* name;
  const char* content;
};

// Each content is unusable as an identifier, so a new one is made and written over it.
const ReplacedCase kReplaced[] = {
    {"white_space_only_is_replaced", " \n\t "},
    {"empty_file_is_replaced", ""},
    {"text_not_utf8_is_replaced", "abc\xff\xfe"},
};

TEST(MachineId, unusable_content_is_replaced_by_a_new_identifier) {
  for (const auto& c : kReplaced) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "machine-id.txt";
    write_bytes(file, c.content);
    const std::string id = server::machine_id(file);
    EXPECT_TRUE(is_new_identifier(id)) << id;
    EXPECT_EQ(read_bytes(file), id);
  }
}

TEST(MachineId, unwritable_file_gives_a_new_identifier_every_time) {
  TempDir dir;
  write_bytes(dir.path() / "plain-file", "x");
  // The parent path is a regular file, so the identifier can never be saved; each call then makes
  // a different one instead of failing.
  const auto file = dir.path() / "plain-file" / "machine-id.txt";  // parent is no directory
  const std::string first = server::machine_id(file);
  const std::string second = server::machine_id(file);
  EXPECT_TRUE(is_new_identifier(first));
  EXPECT_TRUE(is_new_identifier(second));
  EXPECT_NE(first, second);
}

struct NameCase {
  const char* name;
  std::optional<std::string> computer, user;
  const char* expected;
};

// Missing or empty parts fall back as shown: no computer name gives "PC", no user name drops the
// dash and user. Dashes come off the ends of the joined text, not of each part: "--A-" and "-b--"
// join to "--A---b--", which trims to "A---b".
const NameCase kNames[] = {
    {"computer_and_user_joined_by_dash", "DESKTOP7", "pilot", "DESKTOP7-pilot"},
    {"user_unset_gives_computer_alone", "DESKTOP7", std::nullopt, "DESKTOP7"},
    {"both_unset_give_pc", std::nullopt, std::nullopt, "PC"},
    {"empty_computer_counts_as_pc", "", "pilot", "PC-pilot"},
    {"empty_user_gives_computer_alone", "DESKTOP7", "", "DESKTOP7"},
    {"all_dashes_at_both_ends_removed", "--A-", "-b--", "A---b"},
    {"non_ascii_names_kept", "飞行电脑", "张三", "飞行电脑-张三"},
};

TEST(MachineName, built_from_computer_and_user_name) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::machine_name_from(c.computer, c.user), c.expected);
  }
}

TEST(MachineName, read_from_the_environment) {
  // These calls change the process environment for any later test in the same process.
  setenv("COMPUTERNAME", "RIG", 1);
  unsetenv("USERNAME");
  EXPECT_EQ(server::machine_name(), "RIG");
  setenv("USERNAME", "ace", 1);
  EXPECT_EQ(server::machine_name(), "RIG-ace");
}

TEST(Utf8, well_formed_and_ill_formed_texts) {
  EXPECT_TRUE(server::is_utf8("abc 飞行 \xF0\x9F\x9B\xA9"));
  EXPECT_FALSE(server::is_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(server::is_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(server::is_utf8("\xE9\xA3"));          // cut off
  EXPECT_FALSE(server::is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
