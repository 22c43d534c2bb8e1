// Win32 system DLLs loaded on first use, from the system folder alone.
#include "core/platform/win32/SystemLibrary.h"

#include <cstdio>

#include "core/platform/SystemError.h"

namespace nxCore::Platform::Win32 {

namespace {

// Systems before Windows 8 without its loader update refuse the flag as an unknown one: there the DLL is
// named by its full path in the system folder, which is searched for nothing else.
HMODULE LoadByFullPath(const char* library) {
    char path[MAX_PATH];
    const UINT folderLength = GetSystemDirectoryA(path, MAX_PATH);
    if (folderLength == 0 || folderLength + 1 + lstrlenA(library) >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    path[folderLength] = '\\';
    lstrcpyA(path + folderLength + 1, library);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

HMODULE LoadSystemLibrary(const char* library) {
    HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadByFullPath(library);
    return module;
}

FARPROC FindSystemFunction(const char* library, const char* name) {
    HMODULE module = LoadSystemLibrary(library);
    return module ? GetProcAddress(module, name) : nullptr;
}

FARPROC RequireSystemFunction(const char* library, const char* name) {
    if (FARPROC function = FindSystemFunction(library, name))
        return function;
    char reason[256];
    DescribeSystemError(LastSystemError(), reason, sizeof reason);
    char message[512];
    const int length = std::snprintf(message, sizeof message, "Cannot load %s from the system's %s: %s\r\n",
                                     name, library, reason);
    const DWORD size = length < 0                                  ? 0
                       : length < static_cast<int>(sizeof message) ? length
                                                                   : sizeof message - 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, size, &written, nullptr);
    ExitProcess(static_cast<UINT>(-1));
}

} // namespace nxCore::Platform::Win32
