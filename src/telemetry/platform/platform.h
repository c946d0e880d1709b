#pragma once
// The operating-system calls of one FSUIPC exchange, behind std types so that
// the protocol code (request block, answers, names, error texts) is the same
// everywhere and can be tested with a recording fake.
//
// Two implementations exist, chosen at build time:
// - Windows: the real kernel32/user32 functions, arguments passed unchanged;
// - elsewhere: a stand-in transport between processes of one machine, where a
//   local socket plays the simulator's window and POSIX shared memory plays
//   the named file mapping (see platform_posix.h).
//
// Every member mirrors one Windows function with its argument list; a value of
// 0 (or null) returned by a function that yields a handle means failure, as on
// Windows. Implementations are safe to call from several threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace telemetry::platform {

// An opaque handle (window or file mapping); 0 is none.
using Handle = std::uintptr_t;
// A global atom; 0 is none.
using Atom = std::uint16_t;

// The file handle that asks for a mapping backed by the system paging file.
inline constexpr Handle INVALID_HANDLE = ~Handle{0};
// Protection and access values of the file-mapping calls.
inline constexpr std::uint32_t PAGE_READWRITE_PROTECTION = 4;
inline constexpr std::uint32_t FILE_MAP_ALL_ACCESS_RIGHTS = 0xF001F;

class Platform {
 public:
  virtual ~Platform() = default;

  // FindWindowExA. A null text pointer passes no text.
  virtual Handle find_window_ex(Handle parent, Handle child_after, const char* class_name,
                                const char* window_name) = 0;
  // RegisterWindowMessageA: the message identifier, 0 on failure.
  virtual std::uint32_t register_window_message(const std::string& name) = 0;
  // GlobalAddAtomA / GlobalDeleteAtom.
  virtual Atom global_add_atom(const std::string& text) = 0;
  virtual void global_delete_atom(Atom atom) = 0;
  // CreateFileMappingW. `security` is passed through as an address (always
  // null here); the name is a wide (UTF-16) text.
  virtual Handle create_file_mapping(Handle file, const void* security, std::uint32_t protection,
                                     std::uint32_t size_high, std::uint32_t size_low,
                                     const std::u16string& name) = 0;
  // MapViewOfFile; `bytes` 0 maps the whole mapping. Null on failure.
  virtual void* map_view_of_file(Handle mapping, std::uint32_t access, std::uint32_t offset_high,
                                 std::uint32_t offset_low, std::size_t bytes) = 0;
  // UnmapViewOfFile / CloseHandle; their results are of no use to callers.
  virtual void unmap_view_of_file(void* view) = 0;
  virtual void close_handle(Handle handle) = 0;
  // SendMessageTimeoutA. Returns 0 on failure or time-out; otherwise the
  // window's answer is stored in *result.
  virtual std::intptr_t send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                                             std::intptr_t lparam, std::uint32_t flags,
                                             std::uint32_t timeout_ms, std::uintptr_t* result) = 0;
  // The identifier of the current process.
  virtual std::uint32_t current_process_id() = 0;
};

// The platform of this build: the Windows calls, or the stand-in transport.
// Lives as long as the process.
Platform& system_platform();

// The simulator side of the exchange, for the simulator stand-in: a top-level
// window of one class that handles one registered message. On every message
// it opens the shared memory named by the atom's text and gives it to the
// handler. One thread only: the one that created it.
class WindowHost {
 public:
  // Gets the whole shared memory of the sender's connection; returns the
  // message's result, or nothing to leave the sender without an answer (the
  // sender then runs into its time-out).
  using Handler = std::function<std::optional<std::uintptr_t>(std::span<std::uint8_t> memory)>;

  virtual ~WindowHost() = default;
  // Handles messages as they arrive for about `slice_ms` milliseconds.
  virtual void serve(int slice_ms, const Handler& handler) = 0;
};

// Creates the window; throws std::runtime_error when it cannot be created
// (on the stand-in transport also when a window of that class exists).
std::unique_ptr<WindowHost> open_window_host(const std::string& class_name, const std::string& message_name);

}  // namespace telemetry::platform
