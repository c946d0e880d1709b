#pragma once
// The simulator side's 65,536 bytes of FSUIPC offsets, and the answering of a
// request block from them. One thread.

#include <array>
#include <cstdint>
#include <span>

#include "telemetry/fsuipc.h"
#include "telemetry/sample.h"

namespace standin {

inline constexpr std::size_t OFFSET_MEMORY_SIZE = 65536;

class OffsetMemory {
 public:
  // All zero, as while the simulator loads.
  void clear();
  // Writes `bytes` at `offset`; bytes beyond the memory's end are dropped.
  void write(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  // Encodes `s` at the offsets of telemetry::OFFSETS (leaving every other
  // byte as it is).
  void write_sample(const telemetry::Sample& s);

  // Answers the request block at the start of `shared` in place: every read
  // entry's data area gets the `size` bytes at its offset (zeros beyond the
  // memory's end); write entries are passed over. Returns false, having
  // answered the entries before, for a block that leaves `shared` before its
  // terminator or has an entry of unknown kind.
  bool answer(std::span<std::uint8_t> shared) const;

 private:
  std::array<std::uint8_t, OFFSET_MEMORY_SIZE> bytes_{};
};

}  // namespace standin
