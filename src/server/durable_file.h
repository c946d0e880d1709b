#pragma once
// The few file-system calls that make a save survive a crash or a power
// loss: a side file written and flushed to the disk, then renamed over the
// target in one step. One implementation per platform
// (durable_file_posix.cpp, durable_file_windows.cpp). Any thread; the caller
// serialises writes of the same file.

#include <filesystem>
#include <string_view>

namespace server {

// Writes `bytes` to `side`, replacing it, and flushes it to the disk; then
// renames `side` over `target`, so that `target` holds either its old or its
// new content, never a part. On failure removes `side` (when it can) and
// throws std::runtime_error whose message names the step, the file and the
// system's reason.
void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& side,
                          std::string_view bytes);

}  // namespace server
