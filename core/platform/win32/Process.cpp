// Win32 process surroundings: the system's command text, module path, environment and system folder.
#include "core/platform/Process.h"

#include "core/platform/win32/Windows.h"

#include "core/platform/Path.h"

namespace nxCore::Platform {

namespace {

constexpr char DefaultSystemFolder[] = "C:\\Windows\\System32";
constexpr char SystemFolderName[] = "\\System32";

void Clear(char* path, char* fullPath) {
    path[0] = fullPath[0] = '\0';
}

} // namespace

const char HostsFileInSystemFolder[] = "drivers/etc/hosts";

const char* GetCommandText() {
    return GetCommandLineA();
}

int GetModulePath(char* path, char* fullPath) {
    // A result of MaxPath means the name was cut to fit.
    const DWORD length = GetModuleFileNameA(nullptr, path, MaxPath);
    if (length == 0 || length >= static_cast<DWORD>(MaxPath)) {
        Clear(path, fullPath);
        return 0;
    }
    char* fileName = nullptr;
    const DWORD fullLength = GetFullPathNameA(path, MaxPath, fullPath, &fileName);
    if (fullLength == 0 || fullLength >= static_cast<DWORD>(MaxPath)) {
        Clear(path, fullPath);
        return 0;
    }
    return fileName ? static_cast<int>(fileName - fullPath) : static_cast<int>(fullLength);
}

int ExpandVariables(const char* text, char* buffer, int size) {
    return static_cast<int>(ExpandEnvironmentStringsA(text ? text : "", buffer, static_cast<DWORD>(size)));
}

void GetSystemFolder(char* buffer) {
    // The shell's CSIDL_SYSTEM folder, from kernel32: the shell's own DLL would be loaded at every start.
    const UINT length = GetSystemDirectoryA(buffer, SystemFolderSize);
    if (length == 0 || length >= static_cast<UINT>(SystemFolderSize))
        GetFallbackSystemFolder(buffer);
}

void GetFallbackSystemFolder(char* buffer) {
    constexpr DWORD room = SystemFolderSize - (sizeof SystemFolderName - 1);
    const DWORD length = GetEnvironmentVariableA("SystemRoot", buffer, room);
    if (length == 0 || length >= room) {
        lstrcpyA(buffer, DefaultSystemFolder);
        return;
    }
    // A SystemRoot written with a trailing separator ("C:\Windows\") must not give a doubled one.
    if (buffer[length - 1] == '\\')
        buffer[length - 1] = '\0';
    lstrcatA(buffer, SystemFolderName);
}

} // namespace nxCore::Platform
