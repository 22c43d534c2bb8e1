// Win32 tick count.
#include "core/platform/Time.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

uint32_t TickCount() {
    return ::GetTickCount();
}

} // namespace nxCore::Platform
