#pragma once
// The stand-in transport of the FSUIPC exchange on systems without the
// Windows calls, so that real mode runs against the simulator stand-in:
// - a window of class C is a Unix-domain socket "<dir>/C.sock" on which the
//   simulator side listens; finding the window connects to it once;
// - a registered message is a number derived from its name, the same in
//   every process;
// - there is no global atom table: atoms are kept per process, and the
//   atom's text travels with every message;
// - a named file mapping is POSIX shared memory "/<name>", removed when its
//   handle is closed; memories left behind by connections of processes that
//   have ended are removed when the first mapping of a platform is created;
// - a message is one connection: a request frame, then an 8-byte answer
//   awaited for at most the given time-out.
// <dir> is $QUORVEL_FSUIPC_DIR, or /tmp/quorvel-fsuipc-<uid> (created with
// mode 0700 by the simulator side).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/platform/platform.h"

namespace telemetry::platform {

// The directory of window sockets for this process's environment.
std::string default_transport_dir();

// The client side. Safe to use from several threads at once.
class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(std::string dir);
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  Handle find_window_ex(Handle parent, Handle child_after, const char* class_name,
                        const char* window_name) override;
  std::uint32_t register_window_message(const std::string& name) override;
  Atom global_add_atom(const std::string& text) override;
  void global_delete_atom(Atom atom) override;
  Handle create_file_mapping(Handle file, const void* security, std::uint32_t protection, std::uint32_t size_high,
                             std::uint32_t size_low, const std::u16string& name) override;
  void* map_view_of_file(Handle mapping, std::uint32_t access, std::uint32_t offset_high, std::uint32_t offset_low,
                         std::size_t bytes) override;
  void unmap_view_of_file(void* view) override;
  void close_handle(Handle handle) override;
  std::intptr_t send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam, std::uint32_t flags, std::uint32_t timeout_ms,
                                     std::uintptr_t* result) override;
  std::uint32_t current_process_id() override;

 private:
  struct AtomEntry {
    std::string text;
    int references = 0;
  };
  struct Mapping {
    int fd = -1;
    std::string shm_name;
    std::size_t size = 0;
  };

  const std::string dir_;
  std::mutex mutex_;
  std::vector<std::string> windows_;       // socket paths; handle = index + 1; guarded by mutex_
  std::map<Atom, AtomEntry> atoms_;        // guarded by mutex_
  std::map<Handle, Mapping> mappings_;     // guarded by mutex_
  std::map<void*, std::size_t> views_;     // view address -> length; guarded by mutex_
  Handle next_mapping_ = 1;                // guarded by mutex_
  Atom next_atom_ = 0xC000;                // guarded by mutex_
  std::once_flag stale_swept_;             // memories of ended processes removed once
};

// The simulator side in the directory `dir`.
std::unique_ptr<WindowHost> open_window_host(const std::string& dir, const std::string& class_name,
                                             const std::string& message_name);

}  // namespace telemetry::platform
