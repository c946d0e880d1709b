#pragma once
// One complete FSUIPC read for the self-check: opens its own connection,
// reads OFFSETS in one exchange, decodes the answers and closes the
// connection again (also after a failed read). UI thread; independent of the
// sampling thread's connection.

#include <functional>
#include <memory>

#include "core/json.h"
#include "telemetry/fsuipc.h"

namespace app {

// {"fsx": the decoded fifteen fields} on success, otherwise
// {"fsx_unavailable": the error's message}. Never throws for the
// simulator's sake. `open` opens the connection (tests pass their own
// platform).
core::Json probe_fsuipc(const std::function<std::unique_ptr<telemetry::Fsuipc>()>& open);
core::Json probe_fsuipc();

}  // namespace app
