// The FSUIPC connection's platform calls, their arguments and their order,
// against the recording fake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fakes/fake_fsuipc_platform.h"
#include "telemetry/fsuipc.h"

namespace telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These are the call strings the fake records. The numbers in them, such as window 0x100, mapping
// 0x200, atom 0xC001 and message 0xC0DE, are the values the fake hands back by default.
constexpr const char* FIND_UIPC = "FindWindowExA(0x0, 0x0, \"UIPCMAIN\", null)";
constexpr const char* FIND_FS98 = "FindWindowExA(0x0, 0x0, \"FS98MAIN\", null)";
constexpr const char* REGISTER = "RegisterWindowMessageA(\"FsasmLib:IPC\")";
constexpr const char* PID = "GetCurrentProcessId()";
constexpr const char* MAP_VIEW = "MapViewOfFile(0x200, 0xF001F, 0x0, 0x0, 0x0)";
constexpr const char* UNMAP = "UnmapViewOfFile(view)";
constexpr const char* CLOSE_MAPPING = "CloseHandle(0x200)";
constexpr const char* DELETE_ATOM = "GlobalDeleteAtom(0xC001)";
// The message goes to the found window with the atom as wParam, a zero lParam, flag 0x1 and a 5000
// ms timeout.
constexpr const char* SEND = "SendMessageTimeoutA(0x100, 0xC0DE, 0xC001, 0x0, 0x1, 5000, &result=0x0)";

std::string add_atom(const std::string& name) { return "GlobalAddAtomA(\"" + name + "\")"; }
std::string create_mapping(const std::string& name) {
  // The mapping is backed by the paging file (-1) with read-write protection (0x4), is 0x8000
  // bytes long, and carries the connection's name.
  return "CreateFileMappingW(-1, null, 0x4, 0x0, 0x8000, L\"" + name + "\")";
}

// The counter value in a connection name.
std::uint64_t counter_of(const std::string& name) { return std::stoull(name.substr(name.rfind(':') + 1), nullptr, 16); }

// Runs f and returns the FsuipcError text, or a marker string if nothing was thrown, so tests can
// compare messages with EXPECT_EQ. Other exception types pass through.
std::string expected_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const FsuipcError& e) {
    return e.what();
  }
  return "(no FsuipcError)";
}

TEST(FsuipcOpen, makes_the_calls_of_a_connection_in_order) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc ipc(p);
  const std::string name = ipc.name();
  EXPECT_EQ(name.rfind("FsasmLib:IPC:1234:", 0), 0u) << name;
  // Opening goes in this order: find the window, register the message, get the process id, add the
  // atom named after the connection, create the mapping, and map its view.
  EXPECT_THAT(p.calls, ElementsAre(FIND_UIPC, REGISTER, PID, add_atom(name), create_mapping(name), MAP_VIEW));
}

TEST(FsuipcOpen, falls_back_to_the_old_window_class) {
  fakes::FakeFsuipcPlatform p;
  // With only the old class present, the first search fails and the second one succeeds; the rest
  // of the sequence is unchanged.
  p.windows = {{"FS98MAIN", 0x100}};
  Fsuipc ipc(p);
  EXPECT_THAT(p.calls_since(0), ::testing::ElementsAreArray(
                                    {std::string(FIND_UIPC), std::string(FIND_FS98), std::string(REGISTER),
                                     std::string(PID), add_atom(ipc.name()), create_mapping(ipc.name()),
                                     std::string(MAP_VIEW)}));
}

TEST(FsuipcOpen, no_window_fails_with_not_found_and_creates_nothing) {
  fakes::FakeFsuipcPlatform p;
  p.windows.clear();
  // With no window, nothing after the two searches is called, so there is nothing to release.
  EXPECT_EQ(expected_error([&] { Fsuipc ipc(p); }), "找不到 FSUIPC，请确认 FSX 已启动并安装了 FSUIPC4");
  EXPECT_THAT(p.calls, ElementsAre(FIND_UIPC, FIND_FS98));
}

TEST(FsuipcOpen, failed_window_search_uses_no_counter_value) {
  fakes::FakeFsuipcPlatform p;
  // The counter advances only once a window is found. The failed open between the two successful
  // ones takes no value, so the second name gets first + 1.
  std::uint64_t first = counter_of(Fsuipc(p).name());
  p.windows.clear();
  EXPECT_THROW(Fsuipc ipc(p), FsuipcError);
  p.windows = {{"UIPCMAIN", 0x100}};
  EXPECT_EQ(counter_of(Fsuipc(p).name()), first + 1);
}

TEST(FsuipcOpen, two_connections_take_consecutive_counter_values) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc a(p);
  Fsuipc b(p);
  EXPECT_EQ(counter_of(b.name()), counter_of(a.name()) + 1);
  EXPECT_NE(a.name(), b.name());
}

TEST(FsuipcOpen, failed_atom_still_attempts_the_mapping_then_releases_it) {
  fakes::FakeFsuipcPlatform p;
  std::uint64_t before = counter_of(Fsuipc(p).name());
  // An atom of 0 is the failure value. Opening still creates the mapping and view, then unmaps and
  // closes them, with no GlobalDeleteAtom since no atom was added.
  p.atom = 0;
  p.calls.clear();
  EXPECT_EQ(expected_error([&] { Fsuipc ipc(p); }), "无法创建 FSUIPC 共享内存");
  const std::string name = connection_name(0x1234, before + 1);
  EXPECT_THAT(p.calls, ElementsAre(FIND_UIPC, REGISTER, PID, add_atom(name), create_mapping(name), MAP_VIEW, UNMAP,
                                   CLOSE_MAPPING));
  // The failed step still used its counter value.
  p.atom = 0xC001;
  EXPECT_EQ(counter_of(Fsuipc(p).name()), before + 2);
}

TEST(FsuipcOpen, failed_mapping_maps_no_view_and_deletes_the_atom) {
  fakes::FakeFsuipcPlatform p;
  p.mapping = 0;
  EXPECT_EQ(expected_error([&] { Fsuipc ipc(p); }), "无法创建 FSUIPC 共享内存");
  // Six calls, with the atom deletion right after CreateFileMappingW, so MapViewOfFile is never
  // called.
  ASSERT_EQ(p.calls.size(), 6u);
  EXPECT_EQ(p.calls[4].rfind("CreateFileMappingW(", 0), 0u);
  EXPECT_EQ(p.calls[5], DELETE_ATOM);
}

TEST(FsuipcOpen, failed_view_closes_the_mapping_and_deletes_the_atom) {
  fakes::FakeFsuipcPlatform p;
  p.view_fails = true;
  EXPECT_EQ(expected_error([&] { Fsuipc ipc(p); }), "无法创建 FSUIPC 共享内存");
  // calls_since(5) skips the five calls that come before the view.
  EXPECT_THAT(p.calls_since(5), ElementsAre(MAP_VIEW, CLOSE_MAPPING, DELETE_ATOM));
}

TEST(FsuipcClose, releases_view_mapping_atom_in_order_and_once) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc ipc(p);
  p.calls.clear();
  ipc.close();
  // close releases in the reverse order of creation.
  EXPECT_THAT(p.calls, ElementsAre(UNMAP, CLOSE_MAPPING, DELETE_ATOM));
  ipc.close();
  EXPECT_EQ(p.calls.size(), 3u) << "a second close does nothing";
}

TEST(FsuipcClose, destruction_releases_what_is_left) {
  fakes::FakeFsuipcPlatform p;
  { Fsuipc ipc(p); }
  // Skipping the six opening calls shows that leaving the scope makes the same three releases as
  // close.
  EXPECT_THAT(p.calls_since(6), ElementsAre(UNMAP, CLOSE_MAPPING, DELETE_ATOM));
}

// FSUIPC's side in the fake: fills every read entry's data with the low byte
// of its offset, then answers.
std::pair<std::intptr_t, std::uintptr_t> fill_with_offset_bytes(std::span<std::uint8_t> m, std::uintptr_t result) {
  // Walks the block the way the receiving side would: it reads each header's id, offset and size
  // and stops at a zero id, which relies on the block being terminated inside `m`. It returns a
  // send result of 1 and `result` as the message's answer.
  std::size_t at = 0;
  for (;;) {
    std::uint32_t id, offset, size;
    std::memcpy(&id, &m[at], 4);
    if (id == 0) break;
    std::memcpy(&offset, &m[at + 4], 4);
    std::memcpy(&size, &m[at + 8], 4);
    // Each data byte is offset + k truncated to 8 bits, so offset 0x50 with size 2 gives 50 51.
    for (std::uint32_t k = 0; k < size; ++k) m[at + 16 + k] = static_cast<std::uint8_t>(offset + k);
    at += 16 + size;
  }
  return {1, result};
}

TEST(FsuipcRead, one_message_with_the_atom_and_answers_in_order) {
  fakes::FakeFsuipcPlatform p;
  p.responder = [](std::span<std::uint8_t> m) { return fill_with_offset_bytes(m, 1); };
  Fsuipc ipc(p);
  p.calls.clear();
  const OffsetRead reads[] = {{0x40, 1}, {0x50, 2}, {0x60, 3}};
  auto answers = ipc.read(reads);
  // One read is exactly one SendMessageTimeoutA, with no other platform call.
  EXPECT_THAT(p.calls, ElementsAre(SEND));
  EXPECT_THAT(answers, ElementsAre(Bytes{0x40}, Bytes{0x50, 0x51}, Bytes{0x60, 0x61, 0x62}));
}

TEST(FsuipcRead, block_is_written_at_the_start_and_later_bytes_keep_their_value) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc ipc(p);
  p.memory.fill(0xEE);
  const OffsetRead reads[] = {{0x0366, 2}};
  Bytes seen;
  p.responder = [&](std::span<std::uint8_t> m) {
    seen.assign(m.begin(), m.begin() + 24);
    return std::pair<std::intptr_t, std::uintptr_t>{1, 1};
  };
  ipc.read(reads);
  // A 16-byte header, two zeroed data bytes and a four-byte terminator make 22 bytes; bytes 22 and
  // 23 keep 0xEE.
  const Bytes expected = {1, 0, 0, 0, 0x66, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
  EXPECT_EQ(seen, expected);
}

TEST(FsuipcRead, empty_list_sends_the_terminator_and_returns_nothing) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc ipc(p);
  p.memory.fill(0xEE);
  p.calls.clear();
  EXPECT_THAT(ipc.read({}), IsEmpty());
  EXPECT_THAT(p.calls, ElementsAre(SEND));
  // memory[3] is the last terminator byte, and memory[4] is left untouched.
  EXPECT_EQ(p.memory[3], 0);
  EXPECT_EQ(p.memory[4], 0xEE);
}

struct AnswerCase {
  const char* name;
  std::intptr_t returned;
  std::uintptr_t result;
  bool ok;
};

class FsuipcAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Success needs a non-zero return from the send and a result of exactly 1. A timeout (return 0)
// fails even when the result is 1.
TEST_P(FsuipcAnswer, only_a_returned_call_with_result_1_succeeds) {
  const AnswerCase& c = GetParam();
  fakes::FakeFsuipcPlatform p;
  p.responder = [&](std::span<std::uint8_t>) { return std::pair<std::intptr_t, std::uintptr_t>{c.returned, c.result}; };
  Fsuipc ipc(p);
  if (c.ok) {
    EXPECT_NO_THROW(ipc.read({}));
  } else {
    EXPECT_EQ(expected_error([&] { ipc.read({}); }),
              "FSX 已运行但 FSUIPC 未响应：请确认已安装 FSUIPC4，并且已进入飞行界面");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FsuipcAnswer,
                         ::testing::Values(AnswerCase{"result_1_succeeds", 1, 1, true},
                                           AnswerCase{"result_0_fails", 1, 0, false},
                                           AnswerCase{"result_2_fails", 1, 2, false},
                                           AnswerCase{"time_out_fails_even_with_result_1", 0, 1, false},
                                           AnswerCase{"any_non_zero_return_counts", -7, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FsuipcRead, too_large_request_writes_nothing_and_sends_nothing) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc ipc(p);
  p.memory.fill(0xEE);
  p.calls.clear();
  // 32493 data bytes exceed the limit by one byte. The size check runs before anything is written
  // to memory or sent.
  const OffsetRead reads[] = {{0, 32493}};
  EXPECT_EQ(expected_error([&] { ipc.read(reads); }), "单次请求数据过大");
  EXPECT_THAT(p.calls, IsEmpty());
  EXPECT_EQ(p.memory[0], 0xEE);
}

TEST(FsuipcRead, largest_request_is_sent_whole) {
  fakes::FakeFsuipcPlatform p;
  Fsuipc ipc(p);
  p.memory.fill(0xEE);
  const OffsetRead reads[] = {{0, 32492}};
  auto answers = ipc.read(reads);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].size(), 32492u);
  // 16 + 32492 + 4 = 32512 bytes are written, ending at index 32511; index 32512 keeps 0xEE.
  EXPECT_EQ(p.memory[32511], 0) << "the terminator ends at 32512";
  EXPECT_EQ(p.memory[32512], 0xEE);
}

TEST(FsuipcRead, failed_read_leaves_the_connection_usable_for_a_new_exchange) {
  fakes::FakeFsuipcPlatform p;
  int sends = 0;
  // The first send reports result 0 and every later one reports 1.
  p.responder = [&](std::span<std::uint8_t> m) { return fill_with_offset_bytes(m, ++sends == 1 ? 0 : 1); };
  Fsuipc ipc(p);
  p.calls.clear();
  const OffsetRead reads[] = {{0x70, 2}};
  EXPECT_THROW(ipc.read(reads), FsuipcError);
  EXPECT_THAT(ipc.read(reads), ElementsAre(Bytes{0x70, 0x71}));
  // After a failed read the view, mapping and atom stay in place, and the second read reuses them.
  EXPECT_THAT(p.calls, ElementsAre(SEND, SEND)) << "no release or reopening in between";
}

}  // namespace
}  // namespace telemetry
