/*
 * Gives the client its login identity: a persistent identifier read from, or created in, a small
 * file, and a name built from two environment variables. is_utf8 decides whether the file's
 * content is kept. On Windows the variables are read in their wide form and converted to UTF-8 by
 * hand. The QUORVEL_ENV macro picks the right literal type for each platform.
 */
#include "server/machine_identity.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/ids.h"
#include "core/paths.h"

namespace server {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Removes white space at both ends, so "  ab\n" gives "ab". Text that is only white space gives an
// empty string.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

#ifdef _WIN32
// The process environment holds UTF-16 on Windows; the narrow getenv would
// give the ANSI code page, which is no UTF-8 for a Chinese user name.
std::optional<std::string> environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr) return std::nullopt;
  std::string out;
  for (const wchar_t* p = value; *p != 0; ++p) {
    // Casting through char16_t makes each UTF-16 unit non-negative before it is compared with the
    // surrogate ranges.
    char32_t c = static_cast<char16_t>(*p);
    // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
    // 0x1F600, which is written as the four bytes F0 9F 98 80. If *p is the last unit, p[1] is the
    // terminator 0, which fails the low-surrogate test.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
// L##name pastes the L prefix onto the string literal, so the wide variable name is passed.
#define QUORVEL_ENV(name) environment(L##name)
#else
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
#define QUORVEL_ENV(name) environment(name)
#endif

}  // namespace

// The lead byte fixes how many continuation bytes follow and the smallest code point that many
// bytes may encode. A stray continuation byte or a lead byte of F8 or above is rejected at once.
bool is_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    int extra = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text: a lone "\xC3" leaves 1 byte where 2 are
    // needed.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates (ED A0 80 decodes to
    // D800) and lead bytes F5 to F7, whose values exceed 0x10FFFF.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

std::string machine_id() { return machine_id(core::machine_file()); }

std::string machine_id(const std::filesystem::path& file) {
  {
    // The reader lives in its own scope, so the file is closed before the writer below truncates
    // it.
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream content;
      content << in.rdbuf();
      if (!in.bad()) {
        const std::string id = trimmed(content.str());
        // Text that is not UTF-8 cannot travel in the login's JSON body; it
        // counts like an empty file and is replaced.
        if (!id.empty() && is_utf8(id)) return id;
      }
    }
  }
  const std::string id = core::new_uuid_hex();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << id;  // a failure leaves the new identifier for this call only
  return id;
}

// Dashes are trimmed only at the ends of the joined text. A computer name of "HOST" with no user
// name gives "HOST-", which becomes "HOST". An empty computer name with user "u1" gives "PC-u1".
// If the joined text is nothing but dashes, the result is an empty string, not "PC".
std::string machine_name_from(const std::optional<std::string>& computer_name,
                              const std::optional<std::string>& user_name) {
  try {
    const std::string computer = computer_name && !computer_name->empty() ? *computer_name : "PC";
    const std::string user = user_name.value_or("");
    std::string name = computer + "-" + user;
    const std::size_t begin = name.find_first_not_of('-');
    if (begin == std::string::npos) return "";
    const std::size_t end = name.find_last_not_of('-');
    return name.substr(begin, end - begin + 1);
  } catch (...) {
    return "PC";
  }
}

std::string machine_name() {
  try {
    return machine_name_from(QUORVEL_ENV("COMPUTERNAME"), QUORVEL_ENV("USERNAME"));
  } catch (...) {
    return "PC";
  }
}

}  // namespace server
