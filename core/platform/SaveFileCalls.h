// Test seam of ReplaceFileContent: every file, folder and random-number call of a save passes a hook that a
// test may install (the signal and console handlers that remove a temporary file do not).
//
// For tests only. It is compiled into the library so that the same test drives both backends, natively
// and under Wine. Production code never installs a hook; without one each call goes straight through.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// The kinds of system call a save makes; each backend uses the ones its flow needs.
enum class SaveCall {
    ResolvePath,    ///< realpath / GetFinalPathNameByHandleA
    Open,           ///< openat / CreateFileA
    Read,           ///< pread / ReadFile
    Write,          ///< write, pwrite / WriteFile
    Sync,           ///< fsync / FlushFileBuffers
    Close,          ///< close / CloseHandle
    Stat,           ///< fstat, fstatat / GetFileInformationByHandle, GetFileAttributesA
    CheckAccess,    ///< faccessat
    ChangeOwner,    ///< fchown
    ChangeMode,     ///< fchmod
    ListAttributes, ///< flistxattr
    GetAttribute,   ///< fgetxattr
    SetAttribute,   ///< fsetxattr
    Rename,         ///< renameat, renameat2 / MoveFileExA
    Replace,        ///< ReplaceFileA
    Delete,         ///< unlinkat / DeleteFileA
    Truncate,       ///< ftruncate / SetEndOfFile
    Reserve,        ///< posix_fallocate
    Seek,           ///< SetFilePointerEx
    Random,         ///< getrandom / the system's random source
    TempFolder,     ///< GetTempPathA
};

/// What a call is about to do. Paths are as the backend passes them: full paths on Windows, names inside
/// the target's folder (or full paths outside it) on POSIX; "" where none applies.
struct SaveCallInfo {
    SaveCall Call;
    const char* Function;   ///< the system function's name, e.g. "pwrite" or "WriteFile"
    const char* Path;       ///< the file or folder the call works on
    const char* OtherPath;  ///< the destination of a rename or a replacement
    const char* BackupPath; ///< the backup name of ReplaceFileA
    int64_t Size;           ///< bytes a write is asked to write, otherwise 0
};

/// A hook's answer before a call.
struct SaveCallFault {
    /// Nonzero: the call is not made and fails with this code (errno, or GetLastError on Windows). A close
    /// is the exception: it releases the descriptor or handle and then reports the failure, as Linux does.
    int Error = 0;
    /// A write only: when 0 <= WriteOnly < Size, exactly WriteOnly bytes are written and reported.
    int64_t WriteOnly = -1;
};

struct SaveCallHook {
    /// Called before every call; the default answer lets it go ahead unchanged.
    SaveCallFault (*Before)(void* context, const SaveCallInfo& call) = nullptr;
    /// Called after every call, also a failed one; `error` is its errno or GetLastError when it failed.
    void (*After)(void* context, const SaveCallInfo& call, bool succeeded, int error) = nullptr;
    void* Context = nullptr;
};

/// Installs `hook` (kept by pointer, so it must outlive its use) for the saves that follow; null removes
/// it. Not thread-safe: set it while no save runs.
void SetSaveCallHook(const SaveCallHook* hook);

} // namespace nxCore::Platform
