#include "offset_memory.h"

#include <algorithm>

#include "encode.h"
#include "telemetry/offsets.h"

namespace standin {

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

}  // namespace

void OffsetMemory::clear() { bytes_.fill(0); }

void OffsetMemory::write(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  // Stops at the memory's end; e.g. writing 10 bytes at 65530 stores only 6.
  for (std::size_t i = 0; i < bytes.size() && offset + i < OFFSET_MEMORY_SIZE; ++i) bytes_[offset + i] = bytes[i];
}

void OffsetMemory::write_sample(const telemetry::Sample& s) {
  auto answers = encode_answers(s);
  for (std::size_t i = 0; i < answers.size(); ++i) write(telemetry::OFFSETS[i].offset, answers[i]);
}

bool OffsetMemory::answer(std::span<std::uint8_t> shared) const {
  std::size_t at = 0;
  for (;;) {
    // Each length test subtracts `at` before comparing, so no sum can overflow; e.g. a size of
    // 0xFFFFFFFF never fits the space left and is refused.
    if (shared.size() - at < 4) return false;
    const std::uint32_t id = u32_at(shared, at);
    if (id == 0) return true;
    if (shared.size() - at < 16) return false;
    const std::uint32_t offset = u32_at(shared, at + 4);
    const std::uint32_t size = u32_at(shared, at + 8);
    if (shared.size() - at - 16 < size) return false;
    if (id == telemetry::READ_ID) {
      std::uint8_t* data = shared.data() + at + 16;
      for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t from = std::uint64_t{offset} + i;
        data[i] = from < OFFSET_MEMORY_SIZE ? bytes_[from] : 0;
      }
    } else if (id != telemetry::WRITE_ID) {
      return false;
    }
    // Write entries are stepped over in the same way as reads: the header, then `size` data bytes.
    at += 16 + std::size_t{size};
  }
}

}  // namespace standin
