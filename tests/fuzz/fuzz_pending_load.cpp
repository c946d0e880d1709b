// Fuzz target: the queue file as a crash or a broken disk may leave it.
// Loading any content must give a queue (possibly empty, the file kept
// aside) without a crash; a queue that loaded must save and load again to
// the same records.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/pending_queue.h"

namespace {

const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("quorvel-fuzz-pending-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(work_dir(), ignored);
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = work_dir() / "pending.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const server::Pending queue = server::load_pending(file, [](std::string) {});
  if (!queue.empty()) {
    server::save_pending(queue, file);
    const server::Pending again = server::load_pending(file, [](std::string) {});
    if (server::pending_text(again) != server::pending_text(queue)) std::abort();
  }
  // Drop the files kept aside, so that every input starts from a clean
  // directory.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(work_dir(), ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  return 0;
}
