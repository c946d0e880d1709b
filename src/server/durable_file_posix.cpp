#include "server/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace server {

namespace {

std::string utf8_path(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

[[noreturn]] void fail(const char* step, const std::filesystem::path& file, int error) {
  throw std::runtime_error(std::string(step) + " " + utf8_path(file) + ": " + std::generic_category().message(error));
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& side) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", side, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& side,
                          std::string_view bytes) {
  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("create", side, errno);
  try {
    write_all(fd, bytes, side);
    // The data must be on the disk before the rename makes it the target:
    // otherwise a power loss can leave a renamed but empty file.
    if (::fsync(fd) != 0) fail("flush", side, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(side.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(side.c_str());
    fail("close", side, error);
  }
  if (::rename(side.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(side.c_str());
    fail("rename", target, error);
  }
  // Make the rename itself durable. Some file systems cannot sync a
  // directory; the new content is in place either way.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace server
