#pragma once
// A recording fake of the FSUIPC exchange's platform calls. Every call is
// recorded as one line in the Windows function's own spelling with its
// arguments, so tests compare the exact calls and their order. Its behaviour
// is set through the public members before use. Handles and numbers are
// written in hexadecimal, texts quoted, the view as "view". Single thread.

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/platform/platform.h"

namespace fakes {

class FakeFsuipcPlatform : public telemetry::platform::Platform {
 public:
  using Handle = telemetry::platform::Handle;
  using Atom = telemetry::platform::Atom;
  // What FSUIPC does with the shared memory on a message: returns the call's
  // return value and the result it stores.
  using Responder = std::function<std::pair<std::intptr_t, std::uintptr_t>(std::span<std::uint8_t> memory)>;

  std::map<std::string, Handle> windows{{"UIPCMAIN", 0x100}};  // class -> window
  std::uint32_t message_id = 0xC0DE;
  std::uint32_t pid = 0x1234;
  Atom atom = 0xC001;          // what GlobalAddAtomA gives; 0: fails
  Handle mapping = 0x200;      // what CreateFileMappingW gives; 0: fails
  bool view_fails = false;     // MapViewOfFile gives null
  Responder responder = [](std::span<std::uint8_t>) { return std::pair<std::intptr_t, std::uintptr_t>{1, 1}; };

  std::vector<std::string> calls;
  std::array<std::uint8_t, 32768> memory{};  // the mapping's bytes

  static std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
  }
  static std::string text(const char* s) { return s == nullptr ? "null" : "\"" + std::string(s) + "\""; }

  // The calls from index `from` on.
  std::vector<std::string> calls_since(std::size_t from) const {
    return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
  }

  Handle find_window_ex(Handle parent, Handle child_after, const char* class_name,
                        const char* window_name) override {
    calls.push_back("FindWindowExA(" + hex(parent) + ", " + hex(child_after) + ", " + text(class_name) + ", " +
                    text(window_name) + ")");
    if (parent != 0 || child_after != 0 || class_name == nullptr || window_name != nullptr) return 0;
    auto it = windows.find(class_name);
    return it == windows.end() ? 0 : it->second;
  }
  std::uint32_t register_window_message(const std::string& name) override {
    calls.push_back("RegisterWindowMessageA(\"" + name + "\")");
    return message_id;
  }
  Atom global_add_atom(const std::string& t) override {
    calls.push_back("GlobalAddAtomA(\"" + t + "\")");
    return atom;
  }
  void global_delete_atom(Atom a) override { calls.push_back("GlobalDeleteAtom(" + hex(a) + ")"); }
  Handle create_file_mapping(Handle file, const void* security, std::uint32_t protection, std::uint32_t size_high,
                             std::uint32_t size_low, const std::u16string& name) override {
    std::string narrow;
    for (char16_t c : name) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    calls.push_back("CreateFileMappingW(" + (file == telemetry::platform::INVALID_HANDLE ? "-1" : hex(file)) + ", " +
                    (security == nullptr ? "null" : "security") + ", " + hex(protection) + ", " + hex(size_high) +
                    ", " + hex(size_low) + ", L\"" + narrow + "\")");
    return mapping;
  }
  void* map_view_of_file(Handle h, std::uint32_t access, std::uint32_t offset_high, std::uint32_t offset_low,
                         std::size_t bytes) override {
    calls.push_back("MapViewOfFile(" + hex(h) + ", " + hex(access) + ", " + hex(offset_high) + ", " +
                    hex(offset_low) + ", " + hex(bytes) + ")");
    return view_fails ? nullptr : memory.data();
  }
  void unmap_view_of_file(void* view) override {
    calls.push_back(std::string("UnmapViewOfFile(") + (view == memory.data() ? "view" : "?") + ")");
  }
  void close_handle(Handle h) override { calls.push_back("CloseHandle(" + hex(h) + ")"); }
  std::intptr_t send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam, std::uint32_t flags, std::uint32_t timeout_ms,
                                     std::uintptr_t* result) override {
    calls.push_back("SendMessageTimeoutA(" + hex(window) + ", " + hex(message) + ", " + hex(wparam) + ", " +
                    hex(static_cast<std::uint64_t>(lparam)) + ", " + hex(flags) + ", " + std::to_string(timeout_ms) +
                    ", " + (result == nullptr ? "null" : "&result=" + hex(*result)) + ")");
    auto [returned, value] = responder(memory);
    if (result != nullptr) *result = value;
    return returned;
  }
  std::uint32_t current_process_id() override {
    calls.push_back("GetCurrentProcessId()");
    return pid;
  }
};

}  // namespace fakes
