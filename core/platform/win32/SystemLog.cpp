// Win32 system log: the application event log, and whether anyone sees the console.
#include "core/platform/SystemLog.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

bool OutputReachesNobody() {
    // The Task Scheduler gives a console program a console of its own that no one sees, or none.
    if (GetConsoleCP() == 0)
        return true;
    HWND window = GetConsoleWindow();
    return !window || !IsWindowVisible(window);
}

bool WriteSystemLog(const char* source, SystemLogKind kind, uint32_t eventId, const char* text) {
    HANDLE log = RegisterEventSourceA(nullptr, source);
    if (!log)
        return false;
    const WORD type = kind == SystemLogKind::Error     ? EVENTLOG_ERROR_TYPE
                      : kind == SystemLogKind::Warning ? EVENTLOG_WARNING_TYPE
                                                       : EVENTLOG_INFORMATION_TYPE;
    const char* strings[] = {text};
    const bool written = ReportEventA(log, type, 0, eventId, nullptr, 1, 0, strings, nullptr) != 0;
    DeregisterEventSource(log);
    return written;
}

} // namespace nxCore::Platform
