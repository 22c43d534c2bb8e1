// POSIX tick count: the monotonic clock in milliseconds, cut to 32 bits like the Windows count.
#include "core/platform/Time.h"

#include <time.h>

namespace nxCore::Platform {

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

} // namespace nxCore::Platform
