#pragma once
// The inverse of telemetry::decode: the raw FSUIPC answers that decode back
// to (the nearest representable values of) a sample. Absent numbers and
// flags encode as zero; numbers beyond a field's integer range are clamped to
// it; title characters without a GBK code are left out and the title is cut
// to 255 bytes, at a character boundary, so that a zero byte always ends it.
// Pure; any thread.

#include <vector>

#include "telemetry/fsuipc.h"
#include "telemetry/sample.h"

namespace standin {

// The fifteen answers, in the order of telemetry::OFFSETS, each as long as
// its entry's size.
std::vector<telemetry::Bytes> encode_answers(const telemetry::Sample& s);

}  // namespace standin
