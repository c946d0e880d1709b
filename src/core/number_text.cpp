/*
 * number_text rebuilds a shortest round-trip decimal from to_chars' scientific form, choosing
 * plain or exponent layout by the decimal exponent. The other helpers wrap snprintf, and round_to
 * reads fixed_text's rounded digits back with strtod.
 */
#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace core {

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx.
  char buf[64];
  // Example: 61.0 gives "6.1e+01", so digits becomes "61" and exponent 1.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e_pos = sci.find('e');
  std::string mantissa = sci.substr(0, e_pos);
  int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out;
  if (negative) out.push_back('-');
  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out.append(exp_buf);
    return out;
  }
  if (exponent < 0) {
    out.append("0.");
    // For 0.00123 the exponent is -3, giving "0.", two zeros, then "123".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
    return out;
  }
  size_t int_len = static_cast<size_t>(exponent) + 1;
  // For 61.0, int_len is 2 and the digits "61" fill it, so ".0" is appended; for 1e15, zeros pad
  // the 16-digit integer part.
  if (digits.size() <= int_len) {
    out.append(digits);
    out.append(int_len - digits.size(), '0');
    out.append(".0");
  } else {
    // 12.25 has exponent 1: "12" goes before the point and "25" after it.
    out.append(digits, 0, int_len);
    out.push_back('.');
    out.append(digits, int_len, std::string::npos);
  }
  return out;
}

std::string general6(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", value);
  return buf;
}

std::string fixed_text(double value, int decimals) {
  // glibc prints the exact binary value and rounds it to nearest, ties to
  // even, which is the rule every rounded number of the client follows.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

double round_to(double value, int decimals) {
  // NaN and infinities are returned as they are, without formatting.
  if (!std::isfinite(value)) return value;
  return std::strtod(fixed_text(value, decimals).c_str(), nullptr);
}

}  // namespace core
