#pragma once
// Identities of results and installations.

#include <string>

namespace core {

// A new random version-4 UUID as 32 lower-case hexadecimal digits, without
// hyphens, drawn from the operating system's random source. Any thread.
std::string new_uuid_hex();

}  // namespace core
