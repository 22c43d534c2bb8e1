// Win32 system log: the application event log, and whether anyone sees the console.
#include "core/platform/SystemLog.h"

#include "core/platform/win32/Windows.h"

#include <cstring>
#include <string>

#include "core/platform/win32/SystemLibrary.h"

namespace nxCore::Platform {

namespace {

// The longest string an event takes; ReportEventA refuses the whole event for a longer one.
constexpr size_t LongestEventString = 31839;
constexpr char CutMarker[] = "(the rest did not fit in the event)\r\n";

// Whether the process's window station is the one a user sees: the Task Scheduler runs a task of the
// system account in a station of its own, whatever console it gives the program. user32 is loaded only
// here: a run without a console needs it not.
bool OnVisibleWindowStation() {
    static const auto processStation =
        Win32::SystemFunction<decltype(GetProcessWindowStation)>("user32.dll", "GetProcessWindowStation");
    static const auto objectInformation =
        Win32::SystemFunction<decltype(GetUserObjectInformationA)>("user32.dll", "GetUserObjectInformationA");
    HWINSTA station = processStation();
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!station || !objectInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The text, or as many of its whole lines as fit in an event with a word that the rest was cut.
std::string FittedToEvent(const char* text) {
    const size_t length = std::strlen(text);
    if (length <= LongestEventString)
        return std::string(text, length);
    // Room for the marker, and for a line end before it when no line ends in time.
    const size_t room = LongestEventString - (sizeof CutMarker - 1) - 2;
    size_t end = room;
    while (end > 0 && text[end - 1] != '\n')
        --end;
    std::string fitted(text, end > 0 ? end : room);
    if (end == 0)
        fitted += "\r\n";
    fitted += CutMarker;
    return fitted;
}

} // namespace

bool OutputReachesNobody() {
    // A console program of a scheduled task gets a console no one sees, or none. A pseudo console (a
    // terminal's, or a remote shell's) has a window that is never visible, so the window alone cannot tell.
    if (GetConsoleCP() == 0 || !GetConsoleWindow())
        return true;
    return !OnVisibleWindowStation();
}

bool WriteSystemLog(const char* source, SystemLogKind kind, uint32_t eventId, const char* text) {
    HANDLE log = RegisterEventSourceA(nullptr, source);
    if (!log)
        return false;
    const WORD type = kind == SystemLogKind::Error     ? EVENTLOG_ERROR_TYPE
                      : kind == SystemLogKind::Warning ? EVENTLOG_WARNING_TYPE
                                                       : EVENTLOG_INFORMATION_TYPE;
    const std::string fitted = FittedToEvent(text);
    const char* strings[] = {fitted.c_str()};
    const bool written = ReportEventA(log, type, 0, eventId, nullptr, 1, 0, strings, nullptr) != 0;
    DeregisterEventSource(log);
    return written;
}

} // namespace nxCore::Platform
