#pragma once
// The launcher's self-check: builds the client as a normal run would, with a
// hidden window, makes one complete FSUIPC read, stops the client and writes
// the check report. Needs a QApplication; never runs the main loop.

#include <filesystem>

#include "core/json.h"

namespace app {

// The report: ok, version, source, curl, tk, gui, pending_file, then fsx or
// fsx_unavailable. Exposed for tests; the window has been destroyed when it
// returns.
core::Json self_check_report();

// Builds the report and writes it to `report_path` (indented, the platform's
// line ends, no line end after the last brace), replacing an existing file.
// Throws std::runtime_error when the file cannot be written; nothing is
// written then.
void run_self_check(const std::filesystem::path& report_path);

}  // namespace app
