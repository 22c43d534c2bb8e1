// Private to the platform layer: the test seam of ReplaceFileContent and TidyLeftovers. Every file, folder,
// lock, lease, process and random-number call of a save passes a gate that a test may hold. Not gated: the
// signal and console handlers (which must not block), the pauses between tries, and the reading of the
// process's own identity, which happens once per process and never fails a save.
//
// Production code never installs a hook; without one each call goes straight through. The seam is
// compiled into the library so that the same test drives both backends, natively and under Wine; tests
// install their hook through ReplaceFileTestHelper, a friend of SaveCallGate that only tests define.
#pragma once

#include <cstdint>

namespace nxCore::Platform::detail {

/// The kinds of system call a save makes; each backend uses the ones its flow needs.
enum class SaveCall {
    ResolvePath,    ///< realpath / GetFinalPathNameByHandleA
    Open,           ///< openat / CreateFileA
    Read,           ///< pread / ReadFile
    Write,          ///< writev, pwritev / WriteFile
    Sync,           ///< fsync / FlushFileBuffers
    Close,          ///< close / CloseHandle
    Stat,           ///< fstat, fstatat / GetFileInformationByHandle, GetFileAttributesA
    CheckAccess,    ///< faccessat
    ChangeOwner,    ///< fchown
    ChangeMode,     ///< fchmod
    ListAttributes, ///< flistxattr
    GetAttribute,   ///< fgetxattr
    SetAttribute,   ///< fsetxattr
    Rename,         ///< renameat, renameat2 (also the exchange of two names) / MoveFileExA
    Replace,        ///< ReplaceFileA
    Delete,         ///< unlinkat / DeleteFileA
    Truncate,       ///< ftruncate / SetEndOfFile
    Reserve,        ///< posix_fallocate
    Seek,           ///< SetFilePointerEx
    Random,         ///< getrandom / the system's random source
    TempFolder,     ///< GetTempPathA
    MakeFolder,     ///< mkdirat / CreateDirectoryA: the folder of ours in the temporary folder
    WritersLock,    ///< flock / LockFileEx: one try at the writers' lock, and UnlockFileEx
    ListFolder,     ///< opendir and readdir / FindFirstFileA and FindNextFileA: a whole listing
    ProcessState,   ///< kill(pid, 0) and /proc/<pid>/stat / OpenProcess and GetProcessTimes
    Lease,          ///< fcntl F_SETLEASE and F_GETLEASE (POSIX only)
    Owner,          ///< GetSecurityInfo and the process token: who owns a file (Windows only)
};

/// What a call is about to do. Paths are as the backend passes them: full paths on Windows, names inside
/// the target's folder (or full paths outside it) on POSIX; "" where none applies.
struct SaveCallInfo {
    SaveCall Call;
    const char* Function;        ///< the system function's name, e.g. "pwrite" or "WriteFile"
    const char* Path;            ///< the file or folder the call works on
    const char* OtherPath = "";  ///< the destination of a rename or a replacement
    const char* BackupPath = ""; ///< the backup name of ReplaceFileA
    int64_t Size = 0;            ///< bytes a write is asked to write, otherwise 0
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

/// The system's error code of the calling thread (errno, GetLastError), and setting it.
int LastSystemError();
void SetSystemError(int error);

/// Where every gated call asks the installed hook, if any.
class SaveCallGate {
public:
    /// The hook's answer before a call: go ahead unchanged when none is installed.
    static SaveCallFault Before(const SaveCallInfo& info);
    /// Tells the hook how a call went; the system error code is the same afterwards.
    static void After(const SaveCallInfo& info, bool succeeded);

private:
    static const SaveCallHook* Installed;
    friend class ReplaceFileTestHelper;
};

/// What a failing hook does to a call: keeps it from running, or, for calls that release something
/// whatever they report (close), lets it run and only replaces its result.
enum class HookFailure { SkipsCall, ReplacesResult };

/// Runs `call` (true on success, with the system error code set on failure) unless the hook fails it.
template <typename Call>
bool Gate(const SaveCallInfo& info, Call call, HookFailure onFailure = HookFailure::SkipsCall) {
    const SaveCallFault fault = SaveCallGate::Before(info);
    bool succeeded = false;
    if (!fault.Error || onFailure == HookFailure::ReplacesResult)
        succeeded = call();
    if (fault.Error) {
        succeeded = false;
        SetSystemError(fault.Error);
    }
    SaveCallGate::After(info, succeeded);
    return succeeded;
}

/// One write of `info.Size` bytes through the hook: `write(size)` writes up to `size` bytes and returns
/// the count written, or -1 with the system error code set. A hook's short write really writes the bytes
/// it reports. Returns the count written or -1.
template <typename Write> int64_t GateWrite(const SaveCallInfo& info, Write write) {
    const SaveCallFault fault = SaveCallGate::Before(info);
    int64_t size = info.Size;
    if (!fault.Error && fault.WriteOnly >= 0 && fault.WriteOnly < size)
        size = fault.WriteOnly;
    int64_t written = -1;
    if (fault.Error)
        SetSystemError(fault.Error);
    else
        written = size == 0 ? 0 : write(size);
    SaveCallGate::After(info, written >= 0);
    return written;
}

} // namespace nxCore::Platform::detail
