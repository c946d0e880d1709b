#include "core/json_limited.h"

#include <algorithm>
#include <string>

namespace core {

namespace {

struct Scan {
  std::size_t deepest = 0;
  std::size_t too_deep_at = std::string_view::npos;  // offset just past the first bracket beyond the bound
};

// Counts the nesting of arrays and objects outside strings; stops at the
// first bracket that goes deeper than `max_depth`.
Scan scan(std::string_view text, std::size_t max_depth) {
  Scan result;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        result.too_deep_at = i + 1;
        return result;
      }
      result.deepest = std::max(result.deepest, depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket is the reader's error to report.
      --depth;
    }
  }
  return result;
}

}  // namespace

std::size_t json_depth(std::string_view text) { return scan(text, std::string_view::npos).deepest; }

Json parse_json_limited(std::string_view text, std::size_t max_depth) {
  const std::size_t at = scan(text, max_depth).too_deep_at;
  if (at != std::string_view::npos) {
    throw Json::parse_error::create(
        101, at, "syntax error: nested deeper than " + std::to_string(max_depth) + " levels", nullptr);
  }
  return Json::parse(text);
}

Json parse_json_limited_or_discarded(std::string_view text, std::size_t max_depth) {
  if (scan(text, max_depth).too_deep_at != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace core
