#pragma once
// What the client reads from the simulator and how it becomes a sample:
// OFFSETS, the fifteen FSUIPC offsets always read together in one exchange,
// and `decode`, which turns their answers into a Telemetry sample. Pure; any
// thread.

#include <array>
#include <vector>

#include "telemetry/fsuipc.h"
#include "telemetry/sample.h"

namespace telemetry {

// (offset, size) in the order `decode` takes the answers. All integers are
// little-endian. Read whole, they make a request block of 553 bytes.
inline constexpr std::array<OffsetRead, 15> OFFSETS = {{
    {0x0366, 2},    // u16, 1 when on the ground            -> on_ground
    {0x02C8, 4},    // i32, metres per second x 256          -> vs_fpm
    {0x11BA, 2},    // i16, 624 per g                        -> g_force
    {0x0560, 8},    // i64, 10001750 x 2^32 per 90 degrees   -> lat
    {0x0568, 8},    // i64, 2^64 per 360 degrees             -> lon
    {0x3D00, 256},  // zero-terminated GBK title             -> aircraft
    {0x0840, 2},    // u16, 1 when crashed                   -> crashed
    {0x0570, 8},    // i64, metres x 2^32                    -> alt_m, agl_m
    {0x0020, 4},    // i32, ground elevation in metres x 256 -> agl_m
    {0x0578, 4},    // i32, 2^32 per 360 degrees             -> pitch_deg
    {0x057C, 4},    // i32, 2^32 per 360 degrees             -> bank_deg
    {0x0264, 2},    // u16, non-zero when paused             -> paused
    {0x05DC, 2},    // u16, non-zero in slew mode            -> slew
    {0x3364, 1},    // u8, non-zero while loading            -> loading
    {0x0C1A, 2},    // u16, rate x 256                       -> sim_rate
}};

// The number of leading entries that `decode` always needs.
inline constexpr std::size_t CORE_OFFSET_COUNT = 7;

// Decodes the answers of a read of the first seven entries of OFFSETS, or of
// all fifteen, into a sample of seven or fifteen fields (never
// `telemetry_source`). Throws core::DataError for another number of answers,
// or for an integer answer whose length is not its entry's size (the title
// may be of any length; the loading answer must not be empty).
Sample decode(const std::vector<Bytes>& answers);

}  // namespace telemetry
