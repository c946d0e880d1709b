/*
 * Resolves where the pending upload queue and the machine identifier files live. Each file has its
 * own override, guarded by one mutex. An empty override falls back to a fixed name inside the
 * executable's directory, which is looked up again on every read.
 */
#include "core/paths.h"

#include <mutex>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace core {

namespace {

// Serializes both overrides; each getter and setter holds it for its whole body.
std::mutex settings_mutex;
std::filesystem::path pending_path;  // guarded by settings_mutex; empty: default
std::filesystem::path machine_path;  // guarded by settings_mutex; empty: default

}  // namespace

std::filesystem::path executable_dir() {
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::filesystem::absolute(std::filesystem::path(std::wstring(buf, n)).parent_path());
#else
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the working directory is used in place of the executable's
  // directory.
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
#endif
}

std::filesystem::path pending_file() {
  std::lock_guard lock(settings_mutex);
  return pending_path.empty() ? executable_dir() / "pending.json" : pending_path;
}

void set_pending_file(std::filesystem::path path) {
  std::lock_guard lock(settings_mutex);
  pending_path = std::move(path);
}

std::filesystem::path machine_file() {
  std::lock_guard lock(settings_mutex);
  return machine_path.empty() ? executable_dir() / "machine-id.txt" : machine_path;
}

void set_machine_file(std::filesystem::path path) {
  std::lock_guard lock(settings_mutex);
  machine_path = std::move(path);
}

}  // namespace core
