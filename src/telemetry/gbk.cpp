#include "telemetry/gbk.h"

#include <unordered_map>

namespace telemetry {

namespace {

constexpr int LEAD_FIRST = 0x81;
constexpr int LEAD_LAST = 0xFE;
constexpr int TRAIL_FIRST = 0x40;
constexpr int TRAIL_LAST = 0xFE;

std::uint16_t pair_code_point(int lead, int trail) {
  if (lead < LEAD_FIRST || lead > LEAD_LAST || trail < TRAIL_FIRST || trail > TRAIL_LAST) return 0;
  return GBK_TABLE[(lead - LEAD_FIRST) * GBK_TRAILS + (trail - TRAIL_FIRST)];
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The next code point of UTF-8 text at `i`, advancing `i`; 0xFFFFFFFF for a
// malformed sequence (one byte is skipped).
char32_t next_utf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  char32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

// Code point -> GBK pair (lead << 8 | trail), built once from the table; the
// first pair of a code point wins.
const std::unordered_map<char32_t, std::uint16_t>& reverse_table() {
  static const auto table = [] {
    std::unordered_map<char32_t, std::uint16_t> t;
    for (int lead = LEAD_FIRST; lead <= LEAD_LAST; ++lead)
      for (int trail = TRAIL_FIRST; trail <= TRAIL_LAST; ++trail)
        if (std::uint16_t cp = pair_code_point(lead, trail); cp != 0)
          t.emplace(cp, static_cast<std::uint16_t>(lead << 8 | trail));
    return t;
  }();
  return table;
}

}  // namespace

std::string gbk_decode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A pair counts only when the table assigns it a character; otherwise
    // this one byte goes and its follower gets its own chance.
    if (i + 1 < bytes.size()) {
      if (std::uint16_t cp = pair_code_point(b, bytes[i + 1]); cp != 0) {
        append_utf8(out, cp);
        i += 2;
        continue;
      }
    }
    ++i;
  }
  return out;
}

std::string gbk_encode(std::string_view utf8) {
  std::string out;
  const auto& table = reverse_table();
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = next_utf8(utf8, i);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    auto it = table.find(cp);
    if (it == table.end()) continue;
    out += static_cast<char>(it->second >> 8);
    out += static_cast<char>(it->second & 0xFF);
  }
  return out;
}

}  // namespace telemetry
