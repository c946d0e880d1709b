#pragma once
// Where the client keeps its files. The two file settings are process-wide:
// the launcher points them into the state directory before anything reads
// either file; until then they lie beside the program file.
// Any thread may read them; only start-up sets them.

#include <filesystem>

namespace core {

// The directory of the running executable, as an absolute path.
std::filesystem::path executable_dir();

// "pending.json": the upload queue file.
std::filesystem::path pending_file();
void set_pending_file(std::filesystem::path path);

// "machine-id.txt": the persistent machine identifier.
std::filesystem::path machine_file();
void set_machine_file(std::filesystem::path path);

}  // namespace core
