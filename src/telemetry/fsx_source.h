#pragma once
// The telemetry source of real mode: one FSUIPC connection, read whole
// (OFFSETS in one exchange) for every sample. Creation opens the connection
// and throws FsuipcError with the pilot's text when it cannot; `read` throws
// the FsuipcError of the exchange, or core::DataError for answers it cannot
// decode. Sampling thread only; lives for one connection attempt and is never
// reopened.

#include <memory>

#include "telemetry/fsuipc.h"
#include "telemetry/source.h"

namespace telemetry {

class FsxSource : public Source {
 public:
  // Over the platform of this build.
  FsxSource();
  // Over `platform`, which must outlive the source (tests).
  explicit FsxSource(platform::Platform& platform);

  // All sixteen fields: the decoded fifteen, then telemetry_source
  // "fsx-fsuipc4".
  SamplePtr read() override;
  // Closes the connection; repeated calls do nothing.
  void close() override;

 private:
  Fsuipc ipc_;
};

}  // namespace telemetry
