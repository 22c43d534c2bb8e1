// The tick count: milliseconds on a clock that only moves forward.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// Milliseconds since an arbitrary fixed point (system start on both platforms), wrapping around at 2^32
/// (after about 49.7 days). Only differences between two readings mean anything. Windows: GetTickCount;
/// POSIX: CLOCK_MONOTONIC.
uint32_t TickCount();

} // namespace nxCore::Platform
