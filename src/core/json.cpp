/*
 * Implements the set test by value type and the member lookups built on it. member returns a
 * pointer into the object or null, and member_set hands that pointer to the pointer overload, so
 * absent keys count as unset.
 */
#include "core/json.h"

namespace core {

bool is_set(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;  // NaN is set, like any non-zero number
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      // Binary values count as set when they hold any bytes.
      return !v.empty();
  }
  return false;
}

bool is_set(const Json* v) { return v != nullptr && is_set(*v); }

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool member_set(const Json& object, const char* key) { return is_set(member(object, key)); }

}  // namespace core
