#pragma once

namespace core {

// The client's version text, sent at login and reported by the self-check.
inline constexpr const char* VERSION = "0.5-live-data";

}  // namespace core
