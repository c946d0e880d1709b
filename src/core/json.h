#pragma once
// The JSON value type of the whole client, and the "set" truth test.
// Members keep the order in which they were inserted or read.

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::ordered_json;

// A value counts as set when it is present and is not null, false, 0, an
// empty text, an empty array or an empty object. A null pointer stands for
// an absent member.
bool is_set(const Json* value);
bool is_set(const Json& value);

// The member `key` of `object`, or null when `object` is no object or has
// no such member. Never throws.
const Json* member(const Json& object, const char* key);

// Is `key` set in `object` (absent members and non-objects count as unset).
bool member_set(const Json& object, const char* key);

}  // namespace core
