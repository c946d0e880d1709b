#pragma once
// The two JSON text forms the client writes. Both keep member order, write
// characters outside ASCII as themselves (only quotes, backslashes and
// control characters are escaped) and write numbers with number_text, so a
// floating value always shows a fractional part (61.0) while a JSON integer
// stays an integer (0).

#include <string>

#include "core/json.h"

namespace core {

// One line: ", " between members and elements, ": " after keys, no line
// breaks. The form of the queue file and of every JSON Lines output.
std::string to_line(const Json& value);

// Indented by 2 spaces per level, each member and element on its own line,
// "," ending all but the last line of a container, ": " after keys; lines end
// with `eol`; no line end after the last closing bracket. The form of the
// check report.
std::string to_indented(const Json& value, const std::string& eol);

// The platform's line end: "\r\n" on Windows, "\n" elsewhere.
const std::string& platform_eol();

// A JSON string literal of `text`, quotes included.
std::string quoted(const std::string& text);

}  // namespace core
