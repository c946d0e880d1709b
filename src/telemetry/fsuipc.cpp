#include "telemetry/fsuipc.h"

#include <atomic>
#include <cstring>

namespace telemetry {

namespace {

constexpr std::size_t HEADER_SIZE = 16;
constexpr std::size_t TERMINATOR_SIZE = 4;

// Every connection that gets past the window search takes the next value, for
// the whole process and its whole life, so no two connections share a name.
std::atomic<std::uint64_t> connection_counter{0};

void put_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string upper_hex(std::uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), digits[v % 16]);
    v /= 16;
  } while (v != 0);
  return out;
}

std::u16string widen_ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::uint64_t request_block_length(std::span<const OffsetRead> reads) {
  std::uint64_t length = TERMINATOR_SIZE;
  for (const OffsetRead& r : reads) length += HEADER_SIZE + std::uint64_t{r.size};
  return length;
}

RequestBlock build_request_block(std::span<const OffsetRead> reads) {
  // The length is known before the block exists: a request of a few huge
  // sizes fails here without taking gigabytes of memory first.
  if (request_block_length(reads) > MAP_SIZE) throw FsuipcError(FSUIPC_REQUEST_TOO_LARGE_TEXT);
  RequestBlock block;
  block.bytes.assign(static_cast<std::size_t>(request_block_length(reads)), 0);
  block.entries.reserve(reads.size());
  std::size_t at = 0;
  for (const OffsetRead& r : reads) {
    put_u32(block.bytes, at, READ_ID);
    put_u32(block.bytes, at + 4, r.offset);
    put_u32(block.bytes, at + 8, r.size);
    put_u32(block.bytes, at + 12, 0);  // pDest: a 32-bit zero, so every header is 16 bytes
    block.entries.push_back({at + HEADER_SIZE, r.size});
    at += HEADER_SIZE + r.size;
  }
  // The data areas and the terminator are the zeros the block was made of.
  return block;
}

std::vector<Bytes> cut_answers(const RequestBlock& block, std::span<const std::uint8_t> memory) {
  std::vector<Bytes> answers;
  answers.reserve(block.entries.size());
  for (const auto& e : block.entries) {
    auto first = memory.begin() + static_cast<std::ptrdiff_t>(e.data_position);
    answers.emplace_back(first, first + static_cast<std::ptrdiff_t>(e.size));
  }
  return answers;
}

std::string connection_name(std::uint32_t pid, std::uint64_t n) {
  return "FsasmLib:IPC:" + upper_hex(pid) + ":" + upper_hex(n);
}

Fsuipc::Fsuipc() : Fsuipc(platform::system_platform()) {}

Fsuipc::Fsuipc(platform::Platform& platform) : platform_(platform) {
  hwnd_ = platform_.find_window_ex(0, 0, FSUIPC_WINDOW_CLASS, nullptr);
  if (hwnd_ == 0) hwnd_ = platform_.find_window_ex(0, 0, FSUIPC_OLD_WINDOW_CLASS, nullptr);
  // Nothing is created and no counter value is used before a window is found.
  if (hwnd_ == 0) throw FsuipcError(FSUIPC_NOT_FOUND_TEXT);

  msg_ = platform_.register_window_message(FSUIPC_MESSAGE_NAME);
  const std::uint64_t n = connection_counter.fetch_add(1) + 1;
  name_ = connection_name(platform_.current_process_id(), n);

  // The mapping is attempted even when the atom failed: the outcome of both
  // is judged together below.
  atom_ = platform_.global_add_atom(name_);
  hmap_ = platform_.create_file_mapping(platform::INVALID_HANDLE, nullptr, platform::PAGE_READWRITE_PROTECTION, 0,
                                        static_cast<std::uint32_t>(SHARED_MEMORY_SIZE), widen_ascii(name_));
  if (hmap_ != 0) view_ = platform_.map_view_of_file(hmap_, platform::FILE_MAP_ALL_ACCESS_RIGHTS, 0, 0, 0);
  if (atom_ == 0 || view_ == nullptr) {
    close();
    throw FsuipcError(FSUIPC_NO_SHARED_MEMORY_TEXT);
  }
}

Fsuipc::~Fsuipc() { close(); }

std::vector<Bytes> Fsuipc::read(std::span<const OffsetRead> reads) {
  RequestBlock block = build_request_block(reads);
  if (view_ == nullptr) throw std::logic_error("read from a closed FSUIPC connection");
  auto* memory = static_cast<std::uint8_t*>(view_);
  // Bytes beyond the block keep what they held: FSUIPC stops at the terminator.
  std::memcpy(memory, block.bytes.data(), block.bytes.size());

  std::uintptr_t result = 0;
  std::intptr_t sent = platform_.send_message_timeout(hwnd_, msg_, atom_, 0, SMTO_BLOCK, FSUIPC_TIMEOUT_MS, &result);
  if (sent == 0 || result != 1) throw FsuipcError(FSUIPC_NO_ANSWER_TEXT);

  Bytes answered(memory, memory + block.bytes.size());
  return cut_answers(block, answered);
}

void Fsuipc::close() {
  if (view_ != nullptr) {
    platform_.unmap_view_of_file(view_);
    view_ = nullptr;
  }
  if (hmap_ != 0) {
    platform_.close_handle(hmap_);
    hmap_ = 0;
  }
  if (atom_ != 0) {
    platform_.global_delete_atom(atom_);
    atom_ = 0;
  }
}

}  // namespace telemetry
