#pragma once
// Reading JSON that comes from outside the process (the race server's
// answers, request bodies, the queue file after a crash, recorded flights)
// with a bound on its nesting.
//
// The JSON reader itself walks nesting without recursion, but copying,
// comparing and writing a value recurse once per level: a document nested a
// million levels deep reads fine and then overflows the stack at the first
// copy or save. Text nested deeper than the bound is therefore refused
// before it is read, with the reader's own error kind, so callers that
// already handle a malformed document handle this one too.

#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace core {

// Deepest nesting of arrays and objects accepted from outside. The client's
// documents stay far below it (a course condition may nest 64 nodes, two
// levels each, inside an event); each level costs a few hundred bytes of
// stack when a value is copied or written, so the bound keeps that well
// inside the smallest thread stack the client runs on.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The deepest nesting of arrays and objects in `text`, counted outside
// strings. Does not check that the text is JSON.
std::size_t json_depth(std::string_view text);

// Json::parse of `text`, but text nested deeper than `max_depth` fails with
// Json::parse_error (like any malformed document) without being read.
Json parse_json_limited(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// As parse_json_limited, but never throws for the text's sake: a malformed
// or too deeply nested document gives a discarded value (is_discarded()).
Json parse_json_limited_or_discarded(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace core
