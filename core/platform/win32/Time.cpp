// Win32 tick count and Sleep.
#include "core/platform/Time.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

uint32_t TickCount() {
    return ::GetTickCount();
}

void PauseThread(int milliseconds) {
    if (milliseconds > 0)
        ::Sleep(static_cast<DWORD>(milliseconds));
}

} // namespace nxCore::Platform
