#pragma once
// Number texts as the client writes them in logs, files and on the wire.

#include <string>

namespace core {

// The shortest decimal text that reads back to the same double. A floating
// value always shows a fractional part or an exponent (61.0, -0.0, 1e-05,
// 1e+16); exponent form is used below a decimal exponent of -4 and from 16
// up. NaN and infinities are written NaN, Infinity and -Infinity.
std::string number_text(double value);

// General notation with at most six significant digits, trailing zeros and a
// bare decimal point dropped (1, 0.25, 0.0117188, 255.996).
std::string general6(double value);

// Fixed-point text with `decimals` digits after the point, correctly rounded
// from the exact double, exact ties to the even digit; a negative value that
// rounds to zero keeps its sign (-0.04 with 1 decimal is "-0.0").
std::string fixed_text(double value, int decimals);

// The `decimals`-digit decimal nearest to the exact double, ties to even,
// read back as a double (12.25 -> 12.2, 0.125 -> 0.12 with 2 decimals).
double round_to(double value, int decimals);

}  // namespace core
