#include "telemetry/platform/platform_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace telemetry::platform {

namespace {

// Request frame: magic, message, wparam, lparam, flags, text length, text.
// Answer frame: magic, result. Both in the machine's byte order: the two
// sides always run on the same machine.
constexpr std::uint32_t REQUEST_MAGIC = 0x31534651;  // "QFS1"
constexpr std::uint32_t ANSWER_MAGIC = 0x32534651;   // "QFS2"
constexpr std::size_t REQUEST_HEAD = 4 + 4 + 8 + 8 + 4 + 4;
constexpr std::size_t ANSWER_SIZE = 4 + 8;
// An atom's text is at most 255 characters, as on Windows.
constexpr std::size_t MAX_ATOM_TEXT = 255;
// How long the simulator side waits for the request after a connection.
constexpr int REQUEST_WAIT_MS = 1000;

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void put(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }

template <class T>
T take(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket to `path`, or -1.
int connect_to(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `data` before the deadline.
bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int left = remaining_ms(deadline);
      if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Receives exactly `n` bytes before the deadline; false on end of stream,
// error or time-out.
bool receive_exactly(int fd, char* out, std::size_t n, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLIN, 0};
    int left = remaining_ms(deadline);
    if (left == 0) return false;
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
  return true;
}

// The wide name of a mapping as the 8-bit text it must be: connection names
// are plain ASCII; anything else is refused.
bool narrow_ascii(const std::u16string& wide, std::string& out) {
  out.clear();
  for (char16_t c : wide) {
    if (c == 0 || c > 0x7E) return false;
    out += static_cast<char>(c);
  }
  return true;
}

// A shared-memory object name for a mapping name: one leading slash and no
// other. Empty when the name cannot be one.
std::string shm_name_for(const std::string& name) {
  if (name.empty() || name.size() > MAX_ATOM_TEXT || name.find('/') != std::string::npos) return {};
  return "/" + name;
}

// Registered messages live in 0xC000..0xFFFF as on Windows; the number is a
// hash of the name so that every process derives the same one.
std::uint32_t message_id_for(const std::string& name) {
  if (name.empty()) return 0;
  std::uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return 0xC000u + h % 0x4000u;
}

// Shared memory outlives its process on this system, unlike a Windows
// mapping: a process that ended without closing its connections (killed, or
// leaving while a background thread held one) leaves its memories behind.
// Removes this user's connection memories whose process no longer exists.
void remove_stale_mappings() {
  std::error_code ec;
  const std::filesystem::path shm_dir = "/dev/shm";
  const std::string prefix = "FsasmLib:IPC:";
  for (const auto& entry : std::filesystem::directory_iterator(shm_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::size_t colon = name.find(':', prefix.size());
    if (colon == std::string::npos) continue;
    const std::string pid_hex = name.substr(prefix.size(), colon - prefix.size());
    char* end = nullptr;
    const unsigned long pid = std::strtoul(pid_hex.c_str(), &end, 16);
    if (pid_hex.empty() || *end != '\0' || pid == 0 || pid > 0x7FFFFFFF) continue;
    struct stat st;
    if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::shm_unlink(("/" + name).c_str());
  }
}

}  // namespace

std::string default_transport_dir() {
  if (const char* dir = std::getenv("QUORVEL_FSUIPC_DIR"); dir != nullptr && *dir != '\0') return dir;
  return "/tmp/quorvel-fsuipc-" + std::to_string(::getuid());
}


PosixPlatform::PosixPlatform(std::string dir) : dir_(std::move(dir)) {}

PosixPlatform::~PosixPlatform() {
  for (auto& [view, size] : views_) ::munmap(view, size);
  for (auto& [handle, mapping] : mappings_) {
    ::close(mapping.fd);
    ::shm_unlink(mapping.shm_name.c_str());
  }
}

Handle PosixPlatform::find_window_ex(Handle parent, Handle child_after, const char* class_name,
                                     const char* window_name) {
  // Only top-level windows found by class exist on this transport.
  if (parent != 0 || child_after != 0 || class_name == nullptr || window_name != nullptr) return 0;
  std::string cls(class_name);
  if (cls.empty() || cls.find('/') != std::string::npos) return 0;
  std::string path = dir_ + "/" + cls + ".sock";
  // A socket left behind by a simulator side that died is no window: only a
  // listener that accepts counts.
  int fd = connect_to(path);
  if (fd < 0) return 0;
  ::close(fd);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < windows_.size(); ++i)
    if (windows_[i] == path) return static_cast<Handle>(i + 1);
  windows_.push_back(path);
  return static_cast<Handle>(windows_.size());
}

std::uint32_t PosixPlatform::register_window_message(const std::string& name) { return message_id_for(name); }

Atom PosixPlatform::global_add_atom(const std::string& text) {
  if (text.empty() || text.size() > MAX_ATOM_TEXT) return 0;
  std::lock_guard lock(mutex_);
  for (auto& [atom, entry] : atoms_)
    if (entry.text == text) {
      ++entry.references;
      return atom;
    }
  if (atoms_.size() >= 0x4000) return 0;
  while (atoms_.count(next_atom_) != 0 || next_atom_ < 0xC000) next_atom_ = next_atom_ == 0xFFFF ? 0xC000 : next_atom_ + 1;
  Atom atom = next_atom_;
  next_atom_ = next_atom_ == 0xFFFF ? 0xC000 : next_atom_ + 1;
  atoms_[atom] = AtomEntry{text, 1};
  return atom;
}

void PosixPlatform::global_delete_atom(Atom atom) {
  std::lock_guard lock(mutex_);
  auto it = atoms_.find(atom);
  if (it == atoms_.end()) return;
  if (--it->second.references <= 0) atoms_.erase(it);
}

Handle PosixPlatform::create_file_mapping(Handle file, const void* security, std::uint32_t protection,
                                          std::uint32_t size_high, std::uint32_t size_low,
                                          const std::u16string& name) {
  (void)security;
  if (file != INVALID_HANDLE || protection != PAGE_READWRITE_PROTECTION) return 0;
  std::uint64_t size = (std::uint64_t{size_high} << 32) | size_low;
  if (size == 0 || size > (std::uint64_t{1} << 30)) return 0;
  std::string narrow;
  if (!narrow_ascii(name, narrow)) return 0;
  std::string shm = shm_name_for(narrow);
  if (shm.empty()) return 0;
  std::call_once(stale_swept_, remove_stale_mappings);
  int fd = ::shm_open(shm.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // An existing memory of that name is reused, as Windows reuses a named
  // mapping, but only when it is this user's own.
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
      (static_cast<std::uint64_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    ::close(fd);
    return 0;
  }
  std::lock_guard lock(mutex_);
  Handle h = next_mapping_++;
  mappings_[h] = Mapping{fd, shm, static_cast<std::size_t>(size)};
  return h;
}

void* PosixPlatform::map_view_of_file(Handle mapping, std::uint32_t access, std::uint32_t offset_high,
                                      std::uint32_t offset_low, std::size_t bytes) {
  (void)access;
  std::lock_guard lock(mutex_);
  auto it = mappings_.find(mapping);
  if (it == mappings_.end() || offset_high != 0 || offset_low != 0 || bytes > it->second.size) return nullptr;
  std::size_t length = bytes == 0 ? it->second.size : bytes;
  void* view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, it->second.fd, 0);
  if (view == MAP_FAILED) return nullptr;
  views_[view] = length;
  return view;
}

void PosixPlatform::unmap_view_of_file(void* view) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end()) return;
  ::munmap(it->first, it->second);
  views_.erase(it);
}

void PosixPlatform::close_handle(Handle handle) {
  std::lock_guard lock(mutex_);
  auto it = mappings_.find(handle);
  if (it == mappings_.end()) return;
  ::close(it->second.fd);
  ::shm_unlink(it->second.shm_name.c_str());
  mappings_.erase(it);
}

std::intptr_t PosixPlatform::send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                                                  std::intptr_t lparam, std::uint32_t flags,
                                                  std::uint32_t timeout_ms, std::uintptr_t* result) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string path;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (window == 0 || window > windows_.size()) return 0;
    path = windows_[window - 1];
    // wParam carries an atom: its text goes along, since the other process
    // cannot look it up.
    if (auto it = atoms_.find(static_cast<Atom>(wparam)); wparam <= 0xFFFF && it != atoms_.end())
      text = it->second.text;
  }
  std::string frame;
  const std::uint64_t w = wparam;
  const std::int64_t l = lparam;
  const auto length = static_cast<std::uint32_t>(text.size());
  put(frame, &REQUEST_MAGIC, 4);
  put(frame, &message, 4);
  put(frame, &w, 8);
  put(frame, &l, 8);
  put(frame, &flags, 4);
  put(frame, &length, 4);
  frame += text;

  int fd = connect_to(path);
  if (fd < 0) return 0;
  char answer[ANSWER_SIZE];
  bool ok = send_all(fd, frame, deadline) && receive_exactly(fd, answer, ANSWER_SIZE, deadline) &&
            take<std::uint32_t>(answer) == ANSWER_MAGIC;
  ::close(fd);
  if (!ok) return 0;
  if (result != nullptr) *result = static_cast<std::uintptr_t>(take<std::uint64_t>(answer + 4));
  return 1;
}

std::uint32_t PosixPlatform::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Platform& system_platform() {
  // Never destroyed: background threads (the sampling loop) may still be in
  // an exchange while the process ends, and must not find their view unmapped.
  static PosixPlatform* const platform = new PosixPlatform(default_transport_dir());
  return *platform;
}

namespace {

// The simulator side: a listening socket, served one connection at a time.
class PosixWindowHost : public WindowHost {
 public:
  PosixWindowHost(const std::string& dir, const std::string& class_name, const std::string& message_name)
      : message_(message_id_for(message_name)) {
    if (class_name.empty() || class_name.find('/') != std::string::npos)
      throw std::runtime_error("invalid window class '" + class_name + "'");
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create the directory " + dir + ": " + std::strerror(errno));
    // Another user's directory, or one others may write into, could hold a
    // socket that plays this window.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0)
      throw std::runtime_error("the directory " + dir + " must be this user's own and not writable by others");
    path_ = dir + "/" + class_name + ".sock";
    sockaddr_un addr;
    if (!fill_address(path_, addr)) throw std::runtime_error("socket path too long: " + path_);
    if (int probe = connect_to(path_); probe >= 0) {
      ::close(probe);
      throw std::runtime_error("a window of class " + class_name + " already exists (" + path_ + ")");
    }
    ::unlink(path_.c_str());  // left behind by a simulator side that died
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      std::string why = std::strerror(errno);
      if (listen_fd_ >= 0) ::close(listen_fd_);
      throw std::runtime_error("cannot listen on " + path_ + ": " + why);
    }
  }

  ~PosixWindowHost() override {
    for (int fd : silent_) ::close(fd);
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }

  void serve(int slice_ms, const Handler& handler) override {
    const auto end = Clock::now() + std::chrono::milliseconds(slice_ms);
    do {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (int fd : silent_) fds.push_back({fd, POLLIN, 0});
      int r = ::poll(fds.data(), fds.size(), remaining_ms(end));
      if (r < 0 && errno != EINTR) return;
      if (r <= 0) continue;
      // Senders left without an answer hang up after their time-out.
      for (std::size_t i = fds.size(); i-- > 1;) {
        if (fds[i].revents == 0) continue;
        char sink[64];
        if (::recv(fds[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
        ::close(fds[i].fd);
        silent_.erase(silent_.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
      if (fds[0].revents & POLLIN) handle_one(handler);
    } while (remaining_ms(end) > 0);
  }

 private:
  void handle_one(const Handler& handler) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(REQUEST_WAIT_MS);
    char head[REQUEST_HEAD];
    // A connection that closes without a request is a window search.
    if (!receive_exactly(fd, head, REQUEST_HEAD, deadline) || take<std::uint32_t>(head) != REQUEST_MAGIC) {
      ::close(fd);
      return;
    }
    const auto message = take<std::uint32_t>(head + 4);
    const auto length = take<std::uint32_t>(head + 28);
    std::string text(length <= MAX_ATOM_TEXT ? length : 0, '\0');
    if (length > MAX_ATOM_TEXT || !receive_exactly(fd, text.data(), text.size(), deadline)) {
      ::close(fd);
      return;
    }
    std::optional<std::uintptr_t> result = 0;
    if (message == message_) result = with_memory(text, handler);
    if (!result) {
      silent_.push_back(fd);
      return;
    }
    std::string answer;
    const std::uint64_t value = *result;
    put(answer, &ANSWER_MAGIC, 4);
    put(answer, &value, 8);
    send_all(fd, answer, Clock::now() + std::chrono::milliseconds(REQUEST_WAIT_MS));
    ::close(fd);
  }

  // Opens the sender's shared memory named by the atom's text and lets the
  // handler work on it; 0 when there is no such memory.
  static std::optional<std::uintptr_t> with_memory(const std::string& name, const Handler& handler) {
    std::string shm = shm_name_for(name);
    if (shm.empty()) return 0;
    int fd = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      return 0;
    }
    auto size = static_cast<std::size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) return 0;
    auto result = handler(std::span<std::uint8_t>(static_cast<std::uint8_t*>(view), size));
    ::munmap(view, size);
    return result;
  }

  const std::uint32_t message_;
  std::string path_;
  int listen_fd_ = -1;
  std::vector<int> silent_;  // connections left without an answer
};

}  // namespace

std::unique_ptr<WindowHost> open_window_host(const std::string& dir, const std::string& class_name,
                                             const std::string& message_name) {
  return std::make_unique<PosixWindowHost>(dir, class_name, message_name);
}

std::unique_ptr<WindowHost> open_window_host(const std::string& class_name, const std::string& message_name) {
  return open_window_host(default_transport_dir(), class_name, message_name);
}

}  // namespace telemetry::platform
