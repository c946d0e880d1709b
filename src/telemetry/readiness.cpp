#include "telemetry/readiness.h"

#include <cmath>

namespace telemetry {

namespace {

// Decodes one UTF-8 code point at `i`, advancing `i`; invalid bytes count as
// a non-space code point of their own.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

// Unicode white space, as the Unicode database's White_Space property lists it.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000 || (cp >= 0x1C && cp <= 0x1F);
}

bool has_visible_character(const std::string* text) {
  if (text == nullptr) return false;
  std::size_t i = 0;
  while (i < text->size())
    if (!is_unicode_space(next_code_point(*text, i))) return true;
  return false;
}

bool finite_number(const Sample& s, Field f) {
  auto n = s.number(f);
  return n && std::isfinite(*n);
}

}  // namespace

bool telemetry_ready(const Sample& s) {
  const std::string* source = s.text(Field::telemetry_source);
  if (source == nullptr || *source != FSX_SOURCE_NAME) return false;
  if (s.flag(Field::loading)) return false;
  if (!has_visible_character(s.text(Field::aircraft))) return false;
  // An absent rate counts as 0; a rate that is no number cannot be above 0.
  if (!(s.number(Field::sim_rate).value_or(0.0) > 0.0)) return false;
  for (Field f : {Field::lat, Field::lon, Field::alt_m, Field::agl_m, Field::pitch_deg, Field::bank_deg,
                  Field::vs_fpm, Field::g_force})
    if (!finite_number(s, f)) return false;
  if (std::fabs(*s.number(Field::lat)) > 90.0) return false;
  if (std::fabs(*s.number(Field::lon)) > 180.0) return false;
  return true;
}

}  // namespace telemetry
