/*
 * Windows form of replace_file_durably: the bytes go into the side file through an unshared handle
 * and are flushed to the disk; the handle is closed, then MoveFileExW puts the side file in place
 * of the target. Each failure throws std::runtime_error with a UTF-8 path and a UTF-8 system text.
 */
#include "server/durable_file.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

namespace server {

namespace {

std::string utf8_path(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

// Gets the system text for `error` as UTF-16 in a buffer that the system allocates, converts it to
// UTF-8, and strips the trailing line break and spaces. When no text can be had, it gives "error
// 5" for error 5.
std::string system_message(DWORD error) {
  // The wide form: the narrow one is in the ANSI code page, no UTF-8 on a
  // Chinese Windows.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n != 0 && text != nullptr) {
    // The first call only measures. Passing n rather than -1 keeps the terminator out of the
    // result.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      message.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), message.data(), size, nullptr, nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  if (message.empty()) message = "error " + std::to_string(error);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

[[noreturn]] void fail(const char* step, const std::filesystem::path& file, DWORD error) {
  throw std::runtime_error(std::string(step) + " " + utf8_path(file) + ": " + system_message(error));
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

void replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& side,
                          std::string_view bytes) {
  {
    Handle file{CreateFileW(side.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) fail("create", side, GetLastError());
    try {
      while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so a larger view is written in pieces of at most
        // 0x40000000 bytes; 3 GiB takes three calls.
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.h, bytes.data(), chunk, &written, nullptr)) fail("write", side, GetLastError());
        bytes.remove_prefix(written);
      }
      // The data must be on the disk before the move makes it the target.
      if (!FlushFileBuffers(file.h)) fail("flush", side, GetLastError());
    } catch (...) {
      // The handle is closed here, before the delete, because a file opened with no sharing cannot
      // be deleted while it is open. Marking it invalid stops ~Handle from closing it a second
      // time.
      CloseHandle(file.h);
      file.h = INVALID_HANDLE_VALUE;
      DeleteFileW(side.c_str());
      throw;
    }
  }
  // The block above has already closed the handle. MOVEFILE_WRITE_THROUGH makes the call return
  // only once the move is on the disk.
  if (!MoveFileExW(side.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(side.c_str());
    fail("rename", target, error);
  }
}

}  // namespace server
