/*
 * Reads every offset in OFFSETS in one FSUIPC exchange, decodes the answers into a sample and tags
 * it with FSX_SOURCE_NAME.
 */
#include "telemetry/fsx_source.h"

#include "telemetry/offsets.h"

namespace telemetry {

FsxSource::FsxSource() = default;

FsxSource::FsxSource(platform::Platform& platform) : ipc_(platform) {}

SamplePtr FsxSource::read() {
  auto sample = std::make_shared<Sample>(decode(ipc_.read(OFFSETS)));
  sample->set(Field::telemetry_source, FSX_SOURCE_NAME);
  return sample;
}

void FsxSource::close() { ipc_.close(); }

}  // namespace telemetry
