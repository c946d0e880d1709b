#pragma once
// The GBK code page (Windows code page 936) for the aircraft title the
// simulator delivers. Pure; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace telemetry {

// Decodes GBK bytes to UTF-8, character by character: a byte below 0x80 is
// that ASCII character; a lead byte with the following byte forms a two-byte
// character when the code page assigns one to the pair. Any other byte (a
// lone 0x80 or 0xFF, a lead byte whose follower cannot complete it, a lead
// byte at the very end, a pair with no character) is dropped on its own, and
// decoding goes on with the next byte.
std::string gbk_decode(std::span<const std::uint8_t> bytes);

// Encodes UTF-8 text to GBK; characters the code page lacks (and malformed
// UTF-8) are left out. The inverse of gbk_decode for text it produced.
std::string gbk_encode(std::string_view utf8);

// The two-byte table: lead bytes 0x81..0xFE, trail bytes 0x40..0xFE; the
// code point of (lead, trail) is GBK_TABLE[(lead - 0x81) * GBK_TRAILS +
// (trail - 0x40)], 0 where the pair has no character. Generated from the
// system's GBK converter by gbk_table_gen; see gbk_table.cpp.
inline constexpr int GBK_LEADS = 0xFE - 0x81 + 1;
inline constexpr int GBK_TRAILS = 0xFE - 0x40 + 1;
extern const std::uint16_t GBK_TABLE[GBK_LEADS * GBK_TRAILS];

}  // namespace telemetry
