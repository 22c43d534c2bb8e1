// Win32 text services: the user's locale decides equality and case-insensitive order.
#include "core/platform/Text.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

int TextLength(const char* text) {
    return text ? lstrlenA(text) : 0;
}

int CompareNoCase(const char* a, const char* b) {
    return lstrcmpiA(a ? a : "", b ? b : "");
}

const char* const TextFileLineEnd = "\r\n";

bool TextEqual(const char* a, const char* b, int count) {
    return count <= 0 || CompareStringA(LOCALE_USER_DEFAULT, 0, a, count, b, count) == CSTR_EQUAL;
}

} // namespace nxCore::Platform
