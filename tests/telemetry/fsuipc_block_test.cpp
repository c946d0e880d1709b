// The request block and the answers, byte for byte, apart from any platform.

#include <gtest/gtest.h>

#include "telemetry/fsuipc.h"
#include "telemetry/offsets.h"

namespace telemetry {
namespace {

// Reads a little-endian 32-bit value at byte `at`; the caller keeps at + 3 inside the block.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

TEST(RequestBlock, full_offset_table_is_553_bytes_with_the_header_and_data_positions_of_the_table) {
  // Each 16-byte header (id, offset, size, pDest) is followed by `size` data bytes with no
  // padding. The first read is 2 bytes, so the second header starts at 18. The last data ends at
  // 549, and a 4-byte zero terminator brings the block to 553.
  const std::size_t headers[] = {0, 18, 38, 56, 80, 104, 376, 394, 418, 438, 458, 478, 496, 514, 531};
  RequestBlock block = build_request_block(OFFSETS);
  ASSERT_EQ(block.bytes.size(), 553u);
  ASSERT_EQ(block.entries.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    const std::size_t h = headers[i];
    EXPECT_EQ(u32_at(block.bytes, h), READ_ID);
    EXPECT_EQ(u32_at(block.bytes, h + 4), OFFSETS[i].offset);
    EXPECT_EQ(u32_at(block.bytes, h + 8), OFFSETS[i].size);
    EXPECT_EQ(u32_at(block.bytes, h + 12), 0u) << "pDest is a 32-bit zero";
    // data_position points just past the header, where the answer is later copied back from.
    EXPECT_EQ(block.entries[i].data_position, h + 16);
    EXPECT_EQ(block.entries[i].size, OFFSETS[i].size);
    for (std::size_t k = 0; k < OFFSETS[i].size; ++k) ASSERT_EQ(block.bytes[h + 16 + k], 0) << "data zero";
  }
  EXPECT_EQ(u32_at(block.bytes, 549), 0u) << "terminator at 549";
}

TEST(RequestBlock, first_header_bytes_are_little_endian) {
  RequestBlock block = build_request_block(OFFSETS);
  const Bytes first(block.bytes.begin(), block.bytes.begin() + 18);
  // READ_ID 1, offset 0x0366 as 66 03, size 2, a zero pDest, then the two zero data bytes.
  const Bytes expected = {1, 0, 0, 0, 0x66, 0x03, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(first, expected);
}

TEST(RequestBlock, empty_list_is_the_terminator_alone) {
  // Even with no reads there is a terminator, so the receiver finds the end of the block.
  RequestBlock block = build_request_block({});
  EXPECT_EQ(block.bytes, Bytes(4, 0));
  EXPECT_TRUE(block.entries.empty());
}

TEST(RequestBlock, odd_sizes_put_later_headers_at_odd_positions) {
  // Sizes 1, 2 and 3 put the headers at 0, 17 and 35 and the terminator at 54, for 58 bytes in
  // all, with nothing aligned.
  const OffsetRead reads[] = {{0x10, 1}, {0x20, 2}, {0x30, 3}};
  RequestBlock block = build_request_block(reads);
  ASSERT_EQ(block.bytes.size(), 17u + 18u + 19u + 4u);
  EXPECT_EQ(u32_at(block.bytes, 17), READ_ID);
  EXPECT_EQ(u32_at(block.bytes, 17 + 4), 0x20u);
  EXPECT_EQ(u32_at(block.bytes, 35), READ_ID);
  EXPECT_EQ(u32_at(block.bytes, 35 + 8), 3u);
  EXPECT_EQ(block.entries[2].data_position, 51u);
  EXPECT_EQ(u32_at(block.bytes, 54), 0u);

  // The answer is simulated by writing into a copy. memory[52] stays zero, so the middle byte of
  // the third answer is 0.
  Bytes memory = block.bytes;
  memory[16] = 0xA1;
  memory[33] = 0xB1;
  memory[34] = 0xB2;
  memory[51] = 0xC1;
  memory[53] = 0xC3;
  // cut_answers copies each entry's `size` bytes from its data_position, in entry order.
  auto answers = cut_answers(block, memory);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (Bytes{0xA1}));
  EXPECT_EQ(answers[1], (Bytes{0xB1, 0xB2}));
  EXPECT_EQ(answers[2], (Bytes{0xC1, 0, 0xC3}));
}

struct SizeCase {
  const char* name;
  std::vector<OffsetRead> reads;
  bool fits;
};

class RequestSize : public ::testing::TestWithParam<SizeCase> {};

// The cases put the limit at 32512 bytes. One entry with 32492 data bytes fits exactly, and so do
// two entries totalling 16 + 16000 + 16 + 16476 + 4 = 32512; one byte more fails.
TEST_P(RequestSize, limit_is_map_size) {
  const SizeCase& c = GetParam();
  if (c.fits) {
    EXPECT_LE(build_request_block(c.reads).bytes.size(), MAP_SIZE);
  } else {
    // A huge size, or two sizes whose sum passes 2^32, must also fail with the size message. The
    // total therefore has to be checked without wrapping and before the block is allocated.
    try {
      build_request_block(c.reads);
      FAIL() << "no error";
    } catch (const FsuipcError& e) {
      EXPECT_STREQ(e.what(), "单次请求数据过大");
    }
  }
}

// 32512 = 16 + 32492 + 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestSize,
    ::testing::Values(SizeCase{"exactly_32512_bytes_fits", {{0, 32492}}, true},
                      SizeCase{"32513_bytes_fails", {{0, 32493}}, false},
                      SizeCase{"two_entries_of_32512_fit", {{0, 16000}, {0, 16476}}, true},
                      SizeCase{"huge_size_fails_without_allocating", {{0, 0xFFFFFFFFu}}, false},
                      SizeCase{"sum_beyond_32_bits_fails", {{0, 0xFFFFFFF0u}, {0, 0xFFFFFFF0u}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestSize, limit_checks_the_header_sizes_too) {
  // Headers count toward the limit even with no data: 2032 * 16 + 4 = 32516 is too big, while 2031
  // * 16 + 4 = 32500 fits.
  std::vector<OffsetRead> headers_only(2032, OffsetRead{0, 0});  // 2032 * 16 + 4 = 32516
  EXPECT_THROW(build_request_block(headers_only), FsuipcError);
  headers_only.pop_back();  // 32500
  EXPECT_EQ(build_request_block(headers_only).bytes.size(), 32500u);
}

struct NameCase {
  const char* name;
  std::uint32_t pid;
  std::uint64_t n;
  const char* expected;
};

class ConnectionName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConnectionName, is_upper_case_hex_without_leading_zeros) {
  // The name is "FsasmLib:IPC:" followed by the process id and the counter in upper-case hex with
  // no leading zeros. For example, pid 4660 (0x1234) and counter 10 give "FsasmLib:IPC:1234:A".
  EXPECT_EQ(connection_name(GetParam().pid, GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionName,
                         ::testing::Values(NameCase{"first_of_4660", 4660, 1, "FsasmLib:IPC:1234:1"},
                                           NameCase{"tenth_is_A", 4660, 10, "FsasmLib:IPC:1234:A"},
                                           NameCase{"lower_digits_upper_cased", 0xABCDEF, 0x1F, "FsasmLib:IPC:ABCDEF:1F"},
                                           NameCase{"zero_pid_is_0", 0, 16, "FsasmLib:IPC:0:10"},
                                           NameCase{"largest_pid", 0xFFFFFFFFu, 256, "FsasmLib:IPC:FFFFFFFF:100"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telemetry
