// POSIX tick count: the monotonic clock in milliseconds, cut to 32 bits like the Windows count; nanosleep.
#include "core/platform/Time.h"

#include <cerrno>
#include <time.h>

namespace nxCore::Platform {

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

void PauseThread(int milliseconds) {
    if (milliseconds <= 0)
        return;
    // A signal cuts the sleep short; the rest of it is slept, as Sleep on Windows would.
    timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

} // namespace nxCore::Platform
