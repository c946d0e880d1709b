#pragma once
// The callbacks every detector is built with. Both run synchronously inside
// the detector's call, on the caller's thread; a result is delivered before
// the message that announces it.

#include <functional>
#include <string>

#include "core/json.h"

namespace detect {

// Receives each Result record (a JSON object), once per result.
using ResultFn = std::function<void(core::Json)>;
// Receives each log message; an empty function means "do nothing".
using EventFn = std::function<void(std::string)>;

}  // namespace detect
