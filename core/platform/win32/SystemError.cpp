// Win32 error codes: GetLastError and the system's message table.
#include "core/platform/SystemError.h"

#include "core/platform/win32/Windows.h"

#include <cstdio>
#include <cstring>

namespace nxCore::Platform {

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

void DescribeSystemError(int error, char* text, size_t size) {
    if (size == 0)
        return;
    char buffer[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        buffer, sizeof buffer, nullptr);
    // The table's texts end in a period and a line end, which a message that goes on after them needs not.
    size_t end = length < sizeof buffer ? length : 0;
    while (end > 0 && (buffer[end - 1] == '\r' || buffer[end - 1] == '\n' || buffer[end - 1] == '.' ||
                       buffer[end - 1] == ' '))
        --end;
    buffer[end] = '\0';
    if (end > 0)
        std::snprintf(text, size, "%s", buffer);
    else
        std::snprintf(text, size, "error %d", error);
}

} // namespace nxCore::Platform
