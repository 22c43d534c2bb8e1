// The process's surroundings: its command text, its executable, its environment and the system folder.
#pragma once

namespace nxCore::Platform {

/// The process's command text as the system keeps it, for the library to split (Windows:
/// GetCommandLineA). Null where the system hands a program its arguments already split (POSIX: the
/// shell's split arrives in main's argument vector).
const char* GetCommandText();

/// The executable's path as the system reports it into `path`, and its full form into `fullPath`, both
/// of MaxPath bytes (core/platform/Path.h). Returns where the file name starts in `fullPath`, which is the
/// length of its folder with the trailing separator. When the system cannot say, or a path does not fit,
/// both are empty and the result is 0. Windows: GetModuleFileNameA and GetFullPathNameA, backslashes;
/// POSIX: the target of /proc/self/exe, which is already full, slashes.
int GetModulePath(char* path, char* fullPath);

/// Copies `text` into `buffer` of `size` bytes with every environment variable reference (a name between
/// two percent signs) replaced by the variable's value. A reference to a variable that is not set stays
/// as written, and scanning goes on after its closing percent sign; a percent sign without a closing one
/// stays. Returns the size the whole expansion needs, terminator included, or 0 on failure. When that is
/// more than `size`, the buffer's content is unspecified. Windows: ExpandEnvironmentStringsA, names in any
/// letter case; POSIX: the same rules over getenv, where names are case-sensitive.
int ExpandVariables(const char* text, char* buffer, int size);

/// Bytes of a system folder buffer, terminator included.
inline constexpr int SystemFolderSize = 261;

/// The folder below which the system keeps its configuration files, without a trailing separator, into
/// `buffer` of SystemFolderSize bytes; never empty. Windows: the system folder (GetSystemDirectoryA, the
/// shell's CSIDL_SYSTEM), or GetFallbackSystemFolder when the system cannot say. POSIX: "/etc".
void GetSystemFolder(char* buffer);

/// Where the system keeps its hosts file, relative to the system folder, with forward slashes. Windows:
/// "drivers/etc/hosts"; POSIX: "hosts".
extern const char HostsFileInSystemFolder[];

/// Where the system folder is taken to be when the system cannot report it, into `buffer` of
/// SystemFolderSize bytes. Windows: "System32" in the folder that the SystemRoot environment variable
/// names, or C:\Windows\System32 when it is not set or too long. POSIX: "/etc".
void GetFallbackSystemFolder(char* buffer);

} // namespace nxCore::Platform
