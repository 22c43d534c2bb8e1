// The tick count: milliseconds on a clock that only moves forward; pausing the calling thread.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// Milliseconds since an arbitrary fixed point (system start on both platforms), wrapping around at 2^32
/// (after about 49.7 days). Only differences between two readings mean anything. Windows: GetTickCount;
/// POSIX: CLOCK_MONOTONIC.
uint32_t TickCount();

/// Lets the calling thread sleep for `milliseconds` (Windows: Sleep; POSIX: nanosleep, the rest of it
/// again after a signal); 0 or less returns at once.
void PauseThread(int milliseconds);

} // namespace nxCore::Platform
