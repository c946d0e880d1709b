// The pending queue and its file: the format byte for byte, reloading,
// unreadable files kept aside, saves that fail, and saves that replace the
// file in one step.

#include "server/pending_queue.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/json_text.h"
#include "server/records.h"
#include "server/temp_dir.h"

namespace {

using core::Json;
using server::PendingQueue;
using testing_files::read_bytes;
using testing_files::TempDir;
using testing_files::write_bytes;

// Collects log texts in order; the function captures this object, so it must outlive every queue
// given that function.
struct LogLines {
  std::vector<std::string> lines;
  server::LogFn fn() {
    return [this](std::string text) { lines.push_back(std::move(text)); };
  }
};

// A fixed crash record with an empty aircraft name, rebuilt on each call so equal values can be
// compared.
Json crash() {
  return server::crash_record(42.5, "", "ffffffffffffffffffffffffffffffff");
}

TEST(PendingFile, empty_queue_is_written_as_brackets) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  server::save_pending({}, file);
  // The file holds just the brackets, with no line break.
  EXPECT_EQ(read_bytes(file), "[]");
}

TEST(PendingFile, records_are_written_on_one_line_byte_for_byte) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  // The aircraft name carries a quote and a line break that must be escaped, and -0.0 must keep
  // its sign and decimal point.
  Json gate = server::gate_finish_record(95.25, "Extra \"300\"\n", 31.0, -0.0, "0123456789abcdef0123456789abcdef");
  // Set after the record is built, so event_id ends up last and as a string rather than a number.
  gate["event_id"] = "e-9";
  server::save_pending({testing_records::landing(1), crash(), gate}, file);
  // One line in total: ", " between items and members, ": " after keys, members in insertion order
  // and no trailing line break.
  EXPECT_EQ(read_bytes(file),
            R"([{"touchdown_fpm": -152.4, "touchdown_g": 1.234, "flight_seconds": 61.0, "aircraft": "空客 A320", )"
            R"("lat": 31.1904567, "lon": 121.3312345, "submission_id": "00000000000000000000000000000001", )"
            R"("event_id": 7}, )"
            R"({"status": "crashed", "flight_seconds": 42.5, "aircraft": "", )"
            R"("submission_id": "ffffffffffffffffffffffffffffffff"}, )"
            R"({"status": "finished", "time_seconds": 95.25, "aircraft": "Extra \"300\"\n", "lat": 31.0, )"
            R"("lon": -0.0, "submission_id": "0123456789abcdef0123456789abcdef", "event_id": "e-9"}])");
}

TEST(PendingFile, file_is_the_one_line_json_form_of_the_array) {
  const server::Pending queue{testing_records::landing(1), testing_records::course_finish(2, 20), crash()};
  EXPECT_EQ(server::pending_text(queue), core::to_line(Json::array({queue[0], queue[1], queue[2]})));
}

TEST(PendingFile, reload_gives_equal_records_member_for_member) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  const server::Pending saved{testing_records::landing(1), testing_records::course_finish(2, 40), crash()};
  server::save_pending(saved, file);
  LogLines log;
  const server::Pending loaded = server::load_pending(file, log.fn());
  ASSERT_EQ(loaded.size(), saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(loaded[i], saved[i]);
    // Keys are walked pairwise so member order, not just content, is checked.
    ASSERT_EQ(loaded[i].size(), saved[i].size());
    auto a = loaded[i].begin();
    for (auto b = saved[i].begin(); b != saved[i].end(); ++a, ++b) {
      EXPECT_EQ(a.key(), b.key());
      // A whole number reads back as a whole number, a floating one as a
      // floating one (the reader may pick another integer width).
      EXPECT_EQ(a.value().is_number_float(), b.value().is_number_float()) << b.key();
      EXPECT_EQ(a.value().is_number_integer(), b.value().is_number_integer()) << b.key();
      EXPECT_EQ(core::to_line(a.value()), core::to_line(b.value())) << b.key();
    }
  }
  // Re-serialising the loaded queue reproduces the file byte for byte.
  EXPECT_EQ(server::pending_text(loaded), read_bytes(file));
  EXPECT_TRUE(log.lines.empty());
}

TEST(PendingFile, successful_save_leaves_no_side_file) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  server::save_pending({crash()}, file);
  EXPECT_FALSE(std::filesystem::exists(server::pending_side_file(file)));
}

TEST(PendingFile, failed_save_leaves_the_old_file_whole) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  server::save_pending({crash()}, file);
  const std::string before = read_bytes(file);
  // A directory in the side file's place makes the save fail before the target is touched; the old
  // file staying whole shows saves go through the side file.
  std::filesystem::create_directory(server::pending_side_file(file));  // the side file cannot be created
  EXPECT_THROW(server::save_pending({crash(), testing_records::landing(1)}, file), std::runtime_error);
  EXPECT_EQ(read_bytes(file), before);
}

struct QuietCase {
  const char* name;
  const char* content;  // nullptr: no file
};

// White space alone and a zero-byte file count as empty, not as unreadable.
const QuietCase kQuiet[] = {
    {"missing_file_is_empty_queue", nullptr},
    {"empty_array_is_empty_queue", "[]"},
    {"zero_byte_file_is_empty_queue", ""},
    {"white_space_file_is_empty_queue", " \r\n"},
};

TEST(PendingLoad, files_without_records_give_empty_queue_silently) {
  for (const auto& c : kQuiet) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "pending.json";
    if (c.content != nullptr) write_bytes(file, c.content);
    LogLines log;
    EXPECT_TRUE(server::load_pending(file, log.fn()).empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(std::filesystem::exists(file), c.content != nullptr);  // nothing moved or created
  }
}

struct UnreadableCase {
  const char* name;
  std::string content;
};

// Truncated or ill-encoded text, text that is not JSON, and JSON that is not an array are all
// unreadable.
const UnreadableCase kUnreadable[] = {
    {"cut_off_file_is_kept_aside", R"([{"touchdown_fpm": -152.4, "touchdown_g": 1.2)"},
    {"invalid_utf8_is_kept_aside", "[{\"aircraft\": \"A\xff\"}]"},
    {"text_not_json_is_kept_aside", "pending results"},
    {"json_object_is_kept_aside", R"({"touchdown_fpm": -152.4})"},
    {"json_number_is_kept_aside", "42"},
    {"json_null_is_kept_aside", "null"},
};

TEST(PendingLoad, unreadable_file_is_kept_aside_with_one_log_line) {
  for (const auto& c : kUnreadable) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "pending.json";
    write_bytes(file, c.content);
    LogLines log;

    // Loading happens in the constructor: the unreadable file is moved aside rather than deleted,
    // and the log line is the kept-text prefix followed by the new path.
    PendingQueue queue(file, log.fn());
    EXPECT_EQ(queue.size(), 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string prefix = server::UNREADABLE_KEPT_TEXT;
    ASSERT_EQ(log.lines[0].rfind(prefix, 0), 0u) << log.lines[0];
    const std::filesystem::path aside = log.lines[0].substr(prefix.size());
    EXPECT_EQ(aside.parent_path(), dir.path());
    // The kept name is the queue file's name plus ".unreadable-", eight digits, a dash, six digits
    // and possibly a dash and a number.
    EXPECT_TRUE(std::regex_match(aside.filename().string(),
                                 std::regex(R"(pending\.json\.unreadable-\d{8}-\d{6}(-\d+)?)")))
        << aside;
    EXPECT_EQ(read_bytes(aside), c.content);
    EXPECT_FALSE(std::filesystem::exists(file));

    // The next save writes a new queue file and leaves the kept one alone.
    queue.append(crash());
    // append saves at once, so the new file is there without an explicit save call.
    EXPECT_EQ(read_bytes(file), server::pending_text({crash()}));
    EXPECT_EQ(read_bytes(aside), c.content);
    EXPECT_EQ(log.lines.size(), 1u);
  }
}

TEST(PendingLoad, aside_name_that_is_taken_gets_a_number) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  // One time value serves all three calls, so only the number suffix can tell the names apart.
  const std::time_t now = std::time(nullptr);
  const auto first = server::unreadable_aside_path(file, now);
  write_bytes(first, "x");
  const auto second = server::unreadable_aside_path(file, now);
  write_bytes(second, "x");
  const auto third = server::unreadable_aside_path(file, now);
  // The first free name has no number; taken names continue with -2, then -3, skipping -1.
  EXPECT_EQ(second.string(), first.string() + "-2");
  EXPECT_EQ(third.string(), first.string() + "-3");
}

TEST(PendingQueue, unwritable_file_keeps_records_in_memory_and_logs_once_per_streak) {
  TempDir dir;
  const auto blocked = dir.path() / "state";
  write_bytes(blocked, "a regular file where the directory should be");
  const auto file = blocked / "pending.json";
  LogLines log;
  // The queue's directory is a regular file, so every save fails until it is replaced below.
  PendingQueue queue(file, log.fn());

  queue.append(testing_records::landing(1));
  queue.append(testing_records::landing(2));
  queue.save();
  // Failed saves do not throw; both records stay in memory, and the two appends and the save
  // together log only one failure line.
  EXPECT_EQ(queue.size(), 2u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind(server::WRITE_FAILED_TEXT, 0), 0u) << log.lines[0];

  // The disk comes back: the next save writes the whole queue.
  std::filesystem::remove(blocked);
  std::filesystem::create_directory(blocked);
  queue.append(testing_records::landing(3));
  EXPECT_EQ(read_bytes(file), server::pending_text({testing_records::landing(1), testing_records::landing(2),
                                                    testing_records::landing(3)}));
  ASSERT_EQ(log.lines.size(), 2u);
  // The first successful save after a failure streak logs the recovery text as it is, with nothing
  // appended.
  EXPECT_EQ(log.lines[1], server::WRITE_RECOVERED_TEXT);

  // A new streak is told again.
  std::filesystem::remove_all(blocked);
  write_bytes(blocked, "blocked again");
  queue.remove_head();
  // remove_head still drops the record in memory although its save fails.
  EXPECT_EQ(queue.size(), 2u);
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[2].rfind(server::WRITE_FAILED_TEXT, 0), 0u);
}

TEST(PendingQueue, head_and_remove_follow_queue_order_and_file_follows_every_change) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  LogLines log;
  PendingQueue queue(file, log.fn());
  EXPECT_FALSE(queue.head().has_value());
  queue.append(testing_records::landing(1));
  queue.append(crash());
  EXPECT_EQ(*queue.head(), testing_records::landing(1));
  queue.remove_head();
  EXPECT_EQ(*queue.head(), crash());
  EXPECT_EQ(read_bytes(file), server::pending_text({crash()}));
  queue.remove_head();
  queue.remove_head();  // nothing left: still saves
  EXPECT_EQ(read_bytes(file), "[]");

  // A file of "[]" reloads as an empty queue without a log line.
  PendingQueue reloaded(file, log.fn());
  EXPECT_EQ(reloaded.size(), 0u);
  EXPECT_TRUE(log.lines.empty());
}

TEST(PendingQueue, appends_from_two_threads_all_reach_the_file) {
  TempDir dir;
  const auto file = dir.path() / "pending.json";
  PendingQueue queue(file, {});
  auto add = [&](int from) {
    for (int i = 0; i < 20; ++i) queue.append(testing_records::landing(from + i));
  };
  std::thread one(add, 0);
  std::thread two(add, 1000);
  one.join();
  two.join();
  // Two threads append 20 records each with distinct numbers; all 40 must be kept, and the last
  // saved file must match the final contents.
  EXPECT_EQ(queue.size(), 40u);
  const auto snapshot = queue.snapshot();
  // The snapshot's elements are copied into a Pending through its iterator range to build the
  // expected text.
  EXPECT_EQ(read_bytes(file), server::pending_text({snapshot.begin(), snapshot.end()}));
}

}  // namespace
