// Fuzz target: the simulator's answers. The fuzz bytes are the shared
// memory as FSUIPC copied it back after a read of the offset table; the
// answers cut out of it are decoded into a sample, which is then shown,
// tested for readiness and for official timing. A first byte of 0xFF instead
// gives answers of lengths chosen by the input, which `decode` must refuse
// with a data error or decode, never crash on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/errors.h"
#include "detect/checkpoint.h"
#include "telemetry/display.h"
#include "telemetry/offsets.h"
#include "telemetry/readiness.h"

namespace {

void use(const telemetry::Sample& decoded) {
  telemetry::Sample sample = decoded;
  sample.set(telemetry::Field::telemetry_source, std::string(telemetry::FSX_SOURCE_NAME));
  (void)telemetry::format_telemetry(sample, false);
  (void)telemetry::telemetry_ready(sample);
  (void)detect::valid_sample(sample);
  (void)sample.to_json();
}

void free_shapes(const std::uint8_t* data, std::size_t size) {
  // count, then per answer a length byte and that many bytes.
  std::size_t at = 0;
  const std::size_t count = at < size ? data[at++] % 17 : 0;
  std::vector<telemetry::Bytes> answers;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = at < size ? data[at++] : 0;
    if (length > size - at) length = size - at;
    answers.emplace_back(data + at, data + at + length);
    at += length;
  }
  try {
    use(telemetry::decode(answers));
  } catch (const core::DataError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 0xFF) {
    free_shapes(data + 1, size - 1);
    return 0;
  }
  static const telemetry::RequestBlock block = telemetry::build_request_block(telemetry::OFFSETS);
  // The memory holds the block's length; missing bytes are zero, as in a
  // fresh mapping.
  std::vector<std::uint8_t> memory(block.bytes.size(), 0);
  for (std::size_t i = 0; i < size && i < memory.size(); ++i) memory[i] = data[i];
  const std::vector<telemetry::Bytes> answers = telemetry::cut_answers(block, memory);
  use(telemetry::decode(answers));
  // The seven leading answers alone are a valid read as well.
  use(telemetry::decode({answers.begin(), answers.begin() + telemetry::CORE_OFFSET_COUNT}));
  return 0;
}
