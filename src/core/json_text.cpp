/*
 * Writes Json values by hand in two layouts, one line or indented, sharing a scalar writer and a
 * string escaper. Each layout writer first asks append_scalar to handle the value; only when it
 * returns false, for arrays and objects, does it walk the elements and recurse once per level.
 * Keys and strings go through append_quoted byte by byte, so multibyte UTF-8 passes through
 * unchanged.
 */
#include "core/json_text.h"

#include <cstdio>

#include "core/number_text.h"

namespace core {

namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return true;
    case Json::value_t::number_float:
      out += number_text(v.get<double>());
      return true;
    case Json::value_t::string:
      append_quoted(out, v.get_ref<const std::string&>());
      return true;
    // Binary payloads are written as null, so their bytes never reach the text.
    case Json::value_t::binary:
      out += "null";
      return true;
    default:
      return false;
  }
}

void append_line(std::string& out, const Json& v) {
  if (append_scalar(out, v)) return;
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      append_line(out, e);
    }
    out += ']';
    return;
  }
  // Anything that is neither a scalar nor an array is written as an object here.
  out += '{';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, it.key());
    out += ": ";
    append_line(out, it.value());
  }
  out += '}';
}

void append_indented(std::string& out, const Json& v, int level, const std::string& eol) {
  if (append_scalar(out, v)) return;
  // Empty containers stay on one line as [] or {}, without the eol and indent that the loop would
  // add.
  if (v.empty()) {
    out += v.is_array() ? "[]" : "{}";
    return;
  }
  // At level 1, for example, members get 4 spaces and the closing bracket 2.
  const std::string inner(static_cast<size_t>(level + 1) * 2, ' ');
  const std::string outer(static_cast<size_t>(level) * 2, ' ');
  out += v.is_array() ? '[' : '{';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The comma goes before the line break of each element after the first, so the last element
    // ends without one.
    out += first ? "" : ",";
    first = false;
    out += eol;
    out += inner;
    if (v.is_object()) {
      append_quoted(out, it.key());
      out += ": ";
    }
    append_indented(out, it.value(), level + 1, eol);
  }
  out += eol;
  out += outer;
  out += v.is_array() ? ']' : '}';
}

}  // namespace

std::string to_line(const Json& value) {
  std::string out;
  append_line(out, value);
  return out;
}

std::string to_indented(const Json& value, const std::string& eol) {
  std::string out;
  append_indented(out, value, 0, eol);
  return out;
}

const std::string& platform_eol() {
#ifdef _WIN32
  static const std::string eol = "\r\n";
#else
  static const std::string eol = "\n";
#endif
  return eol;
}

std::string quoted(const std::string& text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace core
