/*
 * Makes one self-check read over its own FSUIPC connection and returns the decoded fields or the
 * error text as JSON. A failed open returns at once, while a read or decode error still reaches
 * the close.
 */
#include "app/fsuipc_probe.h"

#include <exception>

#include "telemetry/offsets.h"

namespace app {

core::Json probe_fsuipc(const std::function<std::unique_ptr<telemetry::Fsuipc>()>& open) {
  core::Json out = core::Json::object();
  std::unique_ptr<telemetry::Fsuipc> ipc;
  try {
    ipc = open();
  } catch (const std::exception& e) {
    // A connection that never opened is not closed.
    out["fsx_unavailable"] = e.what();
    return out;
  }
  try {
    const auto answers = ipc->read(telemetry::OFFSETS);
    out["fsx"] = telemetry::decode(answers).to_json();
  } catch (const std::exception& e) {
    out["fsx_unavailable"] = e.what();
  }
  // Runs after both a successful read and a caught std::exception, so the connection opened here
  // is closed once either way.
  ipc->close();
  return out;
}

core::Json probe_fsuipc() {
  return probe_fsuipc([] { return std::make_unique<telemetry::Fsuipc>(); });
}

}  // namespace app
