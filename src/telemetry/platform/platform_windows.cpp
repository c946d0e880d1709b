// The FSUIPC exchange's calls on Windows: kernel32 and user32, arguments
// passed through unchanged. The only file that includes <windows.h>.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <type_traits>

#include "telemetry/platform/platform.h"

namespace telemetry::platform {

namespace {

// Lets the char16_t data of a std::u16string be handed to CreateFileMappingW as wchar_t text by a
// plain reinterpret_cast, which is only sound when both types have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide names are UTF-16 on Windows");
// The window's answer is written by SendMessageTimeoutA straight through the caller's
// std::uintptr_t pointer, so the two integer types must be identical.
static_assert(std::is_same_v<DWORD_PTR, std::uintptr_t>, "the message result is a pointer-sized integer");

// Handle is a pointer-sized integer, so window and kernel handles round-trip through it unchanged;
// 0 becomes a null HWND or HANDLE.
HWND as_window(Handle h) { return reinterpret_cast<HWND>(h); }
HANDLE as_handle(Handle h) { return reinterpret_cast<HANDLE>(h); }

// Holds no state: each member forwards its arguments to the Win32 call of the same name and
// returns its result as is, so failure values (0 or null) reach the protocol code exactly as
// Windows reports them.
class WindowsPlatform : public Platform {
 public:
  Handle find_window_ex(Handle parent, Handle child_after, const char* class_name,
                        const char* window_name) override {
    return reinterpret_cast<Handle>(FindWindowExA(as_window(parent), as_window(child_after), class_name, window_name));
  }

  std::uint32_t register_window_message(const std::string& name) override {
    return RegisterWindowMessageA(name.c_str());
  }

  Atom global_add_atom(const std::string& text) override { return GlobalAddAtomA(text.c_str()); }

  void global_delete_atom(Atom atom) override { GlobalDeleteAtom(atom); }

  Handle create_file_mapping(Handle file, const void* security, std::uint32_t protection, std::uint32_t size_high,
                             std::uint32_t size_low, const std::u16string& name) override {
    // The interface carries security as const void*; the casts only restore the pointer type the
    // call expects, and null stays null.
    auto* attributes = static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security));
    return reinterpret_cast<Handle>(CreateFileMappingW(as_handle(file), attributes, protection, size_high, size_low,
                                                       reinterpret_cast<const wchar_t*>(name.c_str())));
  }

  void* map_view_of_file(Handle mapping, std::uint32_t access, std::uint32_t offset_high, std::uint32_t offset_low,
                         std::size_t bytes) override {
    return MapViewOfFile(as_handle(mapping), access, offset_high, offset_low, bytes);
  }

  void unmap_view_of_file(void* view) override { UnmapViewOfFile(view); }

  void close_handle(Handle handle) override { CloseHandle(as_handle(handle)); }

  std::intptr_t send_message_timeout(Handle window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam, std::uint32_t flags, std::uint32_t timeout_ms,
                                     std::uintptr_t* result) override {
    return SendMessageTimeoutA(as_window(window), message, wparam, lparam, flags, timeout_ms, result);
  }

  std::uint32_t current_process_id() override { return GetCurrentProcessId(); }
};

// How long a window that means to leave a sender without an answer keeps the
// message: longer than the senders' time-out of 5000 ms.
constexpr DWORD NO_ANSWER_HOLD_MS = 6000;

// The simulator side: a hidden top-level window of the given class whose
// window procedure handles the registered message.
class Win32WindowHost : public WindowHost {
 public:
  // The message is registered before the class, so a failed registration throws before any class
  // exists that would need undoing.
  Win32WindowHost(const std::string& class_name, const std::string& message_name)
      : class_name_(class_name), instance_(GetModuleHandleA(nullptr)) {
    message_ = RegisterWindowMessageA(message_name.c_str());
    if (message_ == 0) throw std::runtime_error("RegisterWindowMessageA failed");
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Win32WindowHost::procedure;
    wc.hInstance = instance_;
    wc.lpszClassName = class_name_.c_str();
    if (RegisterClassA(&wc) == 0)
      throw std::runtime_error("RegisterClassA failed: " + std::to_string(GetLastError()));
    // On failure the class just registered is unregistered before throwing, so a later host can
    // register the same class name again.
    window_ = CreateWindowExA(0, class_name_.c_str(), "FSUIPC stand-in", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance_, nullptr);
    if (window_ == nullptr) {
      DWORD error = GetLastError();
      UnregisterClassA(class_name_.c_str(), instance_);
      throw std::runtime_error("CreateWindowExA failed: " + std::to_string(error));
    }
    // The static procedure finds its host through the window's user data; a message that arrives
    // before this line sees null there and goes to DefWindowProcA.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~Win32WindowHost() override {
    DestroyWindow(window_);
    UnregisterClassA(class_name_.c_str(), instance_);
  }

  // handler_ points at the caller's handler only while this call runs, so the registered message
  // answers 0 outside serve.
  void serve(int slice_ms, const Handler& handler) override {
    handler_ = &handler;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice_ms);
    for (;;) {
      // Messages sent from other processes are handled inside PeekMessageA.
      MSG m;
      // Drains all queued messages at least once, even when slice_ms is 0 or negative, and then
      // waits for new input only while time is left in the slice.
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
    handler_ = nullptr;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && message == self->message_) return static_cast<LRESULT>(self->handle(wparam));
    return DefWindowProcA(window, message, wparam, lparam);
  }

  // Turns the atom into the mapping's name, opens the mapping, maps all of it and hands it to the
  // handler; any step that fails answers 0, and the view and handle are released before returning.
  std::uintptr_t handle(WPARAM atom) {
    if (handler_ == nullptr) return 0;
    char name[256];
    if (GlobalGetAtomNameA(static_cast<ATOM>(atom), name, sizeof name) == 0) return 0;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) return 0;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
      CloseHandle(mapping);
      return 0;
    }
    MEMORY_BASIC_INFORMATION info{};
    // RegionSize is the page-rounded extent of the view from its start; if the query fails, the
    // handler gets an empty span.
    std::size_t size = VirtualQuery(view, &info, sizeof info) != 0 ? info.RegionSize : 0;
    auto result = (*handler_)(std::span<std::uint8_t>(static_cast<std::uint8_t*>(view), size));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    if (!result) {
      // Leaving the sender unanswered means blocking this thread for longer than the sender's 5000
      // ms time-out, so the sender gives up first; for those 6 s no other message is handled.
      Sleep(NO_ANSWER_HOLD_MS);
      return 0;
    }
    return *result;
  }

  std::string class_name_;
  HINSTANCE instance_;
  UINT message_ = 0;
  HWND window_ = nullptr;
  const Handler* handler_ = nullptr;  // set while serve runs
};

}  // namespace

Platform& system_platform() {
  static WindowsPlatform platform;
  return platform;
}

// Any failure to register the message, register the class or create the window surfaces here as
// std::runtime_error, and registering a class name that is already registered fails the same way.
std::unique_ptr<WindowHost> open_window_host(const std::string& class_name, const std::string& message_name) {
  return std::make_unique<Win32WindowHost>(class_name, message_name);
}

}  // namespace telemetry::platform
