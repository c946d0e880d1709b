#pragma once
// The client side of FSUIPC's inter-process protocol: one `Fsuipc` object is
// one connection to the FSUIPC module inside the simulator. Opening finds
// FSUIPC's window and sets up a named shared memory with a global atom of the
// same name; `read` performs a list of offset reads in one exchange (one
// request block written into the shared memory, one window message); `close`
// releases everything. The client only reads.
//
// The request block is the layout the 32-bit FSUIPC side reads, whatever this
// process's pointer width: per read a 16-byte header of four little-endian
// 32-bit words (READ_ID, offset, size, 0) directly followed by `size` data
// bytes, entries packed without alignment, then a 4-byte zero terminator.
//
// A connection is used by one thread at a time; opening connections from
// several threads at once is safe (the connection counter is atomic).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "telemetry/platform/platform.h"

namespace telemetry {

inline constexpr std::uint32_t READ_ID = 1;
inline constexpr std::uint32_t WRITE_ID = 2;  // write entries exist in the protocol; this client sends none
inline constexpr std::size_t MAP_SIZE = 32512;  // 0x7F00: the largest request block, in bytes
inline constexpr std::uint32_t SMTO_BLOCK = 1;  // SendMessageTimeoutA flag: the sender handles no other messages
inline constexpr std::uint32_t FSUIPC_TIMEOUT_MS = 5000;
inline constexpr std::size_t SHARED_MEMORY_SIZE = MAP_SIZE + 256;  // 32768 bytes
inline constexpr const char* FSUIPC_WINDOW_CLASS = "UIPCMAIN";
inline constexpr const char* FSUIPC_OLD_WINDOW_CLASS = "FS98MAIN";
inline constexpr const char* FSUIPC_MESSAGE_NAME = "FsasmLib:IPC";

// The pilot-facing texts of the client's failures.
inline constexpr const char* FSUIPC_NOT_FOUND_TEXT = "找不到 FSUIPC，请确认 FSX 已启动并安装了 FSUIPC4";
inline constexpr const char* FSUIPC_NO_SHARED_MEMORY_TEXT = "无法创建 FSUIPC 共享内存";
inline constexpr const char* FSUIPC_REQUEST_TOO_LARGE_TEXT = "单次请求数据过大";
inline constexpr const char* FSUIPC_NO_ANSWER_TEXT =
    "FSX 已运行但 FSUIPC 未响应：请确认已安装 FSUIPC4，并且已进入飞行界面";

// The error of this client; its message is meant for the pilot.
class FsuipcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One read: the FSUIPC offset and the number of bytes.
struct OffsetRead {
  std::uint32_t offset;
  std::uint32_t size;
  bool operator==(const OffsetRead&) const = default;
};

// One answer: exactly as many bytes as the read asked for.
using Bytes = std::vector<std::uint8_t>;

// A request block ready to be written, with where each answer will lie.
struct RequestBlock {
  struct Entry {
    std::size_t data_position;  // header position + 16
    std::size_t size;
  };
  Bytes bytes;
  std::vector<Entry> entries;
};

// The length of the block for `reads`: the sum of 16 + size, plus 4. Exact in
// 64 bits for any list a caller can hold.
std::uint64_t request_block_length(std::span<const OffsetRead> reads);
// Builds the block; throws FsuipcError (request too large) when it would be
// longer than MAP_SIZE, before any memory for it is taken.
RequestBlock build_request_block(std::span<const OffsetRead> reads);
// Cuts the answers out of `memory`, which holds at least the block's length
// as copied back from the shared memory.
std::vector<Bytes> cut_answers(const RequestBlock& block, std::span<const std::uint8_t> memory);

// The connection name "FsasmLib:IPC:{pid}:{n}", both numbers in upper-case
// hexadecimal without leading zeros.
std::string connection_name(std::uint32_t pid, std::uint64_t n);

class Fsuipc {
 public:
  // Opens a connection over the platform of this build, or over `platform`,
  // which must outlive the connection. Throws FsuipcError.
  Fsuipc();
  explicit Fsuipc(platform::Platform& platform);
  // Releases what `close` releases.
  ~Fsuipc();
  Fsuipc(const Fsuipc&) = delete;
  Fsuipc& operator=(const Fsuipc&) = delete;

  // All reads in one exchange; the answers in the order of `reads`. Throws
  // FsuipcError; a failed read leaves the connection open and unchanged.
  // Blocks for at most FSUIPC_TIMEOUT_MS (plus the copying).
  std::vector<Bytes> read(std::span<const OffsetRead> reads);
  // Releases the view, the file mapping and the atom, in this order. Any
  // number of calls.
  void close();

  // The connection's name (the atom's text and the mapping's name).
  const std::string& name() const { return name_; }

 private:
  platform::Platform& platform_;
  platform::Handle hwnd_ = 0;       // FSUIPC's window; not owned
  std::uint32_t msg_ = 0;           // the registered message; not owned
  platform::Atom atom_ = 0;         // owned; 0: none
  platform::Handle hmap_ = 0;       // owned; 0: none
  void* view_ = nullptr;            // owned; null: none
  std::string name_;
};

}  // namespace telemetry
