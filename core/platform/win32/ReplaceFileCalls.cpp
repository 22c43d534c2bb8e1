// The Win32 save's system calls: one table, each call behind the test gate, and the steps the shared half
// of a safe replacement builds on.
#include "core/platform/win32/ReplaceFileCalls.h"

#include "core/platform/win32/Windows.h"

#include <ntsecapi.h>

namespace nxCore::Platform::detail {

namespace {

// Every system call of a save, in one table.
struct SystemCalls {
    HANDLE(WINAPI* CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* FlushFileBuffers)(HANDLE);
    BOOL(WINAPI* CloseHandle)(HANDLE);
    DWORD(WINAPI* GetFileAttributesA)(LPCSTR);
    BOOL(WINAPI* GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
    DWORD(WINAPI* GetFinalPathNameByHandleA)(HANDLE, LPSTR, DWORD, DWORD);
    BOOL(WINAPI* ReplaceFileA)(LPCSTR, LPCSTR, LPCSTR, DWORD, LPVOID, LPVOID);
    BOOL(WINAPI* MoveFileExA)(LPCSTR, LPCSTR, DWORD);
    BOOL(WINAPI* DeleteFileA)(LPCSTR);
    BOOL(WINAPI* SetFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
    BOOL(WINAPI* SetEndOfFile)(HANDLE);
    BOOLEAN(WINAPI* RtlGenRandom)(PVOID, ULONG);
    DWORD(WINAPI* GetTempPathA)(DWORD, LPSTR);
    BOOL(WINAPI* LockFileEx)(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED);
    BOOL(WINAPI* UnlockFileEx)(HANDLE, DWORD, DWORD, DWORD, LPOVERLAPPED);
    HANDLE(WINAPI* OpenProcess)(DWORD, BOOL, DWORD);
    BOOL(WINAPI* GetProcessTimes)(HANDLE, LPFILETIME, LPFILETIME, LPFILETIME, LPFILETIME);
    BOOL(WINAPI* GetExitCodeProcess)(HANDLE, LPDWORD);
    HANDLE(WINAPI* FindFirstFileA)(LPCSTR, LPWIN32_FIND_DATAA);
    BOOL(WINAPI* FindNextFileA)(HANDLE, LPWIN32_FIND_DATAA);
    BOOL(WINAPI* FindClose)(HANDLE);
};

const SystemCalls Os = {
    ::CreateFileA,
    ::ReadFile,
    ::WriteFile,
    ::FlushFileBuffers,
    ::CloseHandle,
    ::GetFileAttributesA,
    ::GetFileInformationByHandle,
    ::GetFinalPathNameByHandleA,
    ::ReplaceFileA,
    ::MoveFileExA,
    ::DeleteFileA,
    ::SetFilePointerEx,
    ::SetEndOfFile,
    ::RtlGenRandom,
    ::GetTempPathA,
    ::LockFileEx,
    ::UnlockFileEx,
    ::OpenProcess,
    ::GetProcessTimes,
    ::GetExitCodeProcess,
    ::FindFirstFileA,
    ::FindNextFileA,
    ::FindClose,
};

/// The most bytes one ReadFile or WriteFile is asked for; its count is 32 bits wide.
constexpr int64_t LargestTransfer = int64_t{1} << 30;

/// Where the writers' lock lies: one byte at 2^62, far past the data of any file. A byte-range lock on
/// Windows is mandatory, so a lock on real bytes would fail the reads of every other program; one past the
/// end conflicts only with another lock.
constexpr DWORD LockOffsetHigh = DWORD{1} << 30;

OVERLAPPED LockPosition() {
    OVERLAPPED at = {};
    at.OffsetHigh = LockOffsetHigh;
    return at;
}

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// When an open process started, in 100 ns units.
bool StartOf(HANDLE process, uint64_t& started) {
    FILETIME created, exited, kernel, user;
    if (!Os.GetProcessTimes(process, &created, &exited, &kernel, &user))
        return false;
    started = Ticks(created);
    return true;
}

// "<folder>\<base>.<pid>-<start>.<16 hex><suffix>", the base part shortened so the whole stays within
// MAX_PATH.
bool MakeName(const std::string& folder, const std::string& base, const char* suffix, std::string& name,
              int& error) {
    unsigned char random[8];
    if (!Gate({SaveCall::Random, "RtlGenRandom", base.c_str()},
              [&] { return Os.RtlGenRandom(random, sizeof random) != 0; })) {
        error = LastSystemError();
        return false;
    }
    // MAX_PATH counts the terminating zero.
    name = OwnFileName(folder + "\\", base, OwnProcess(), suffix, random, MAX_PATH - 1);
    return true;
}

// The system's temporary folder without its trailing separator.
bool TemporaryFolder(std::string& folder) {
    char buffer[MAX_PATH + 1];
    DWORD length = 0;
    if (!Gate({SaveCall::TempFolder, "GetTempPathA", ""}, [&] {
            length = Os.GetTempPathA(sizeof buffer, buffer);
            return length > 0 && length < sizeof buffer;
        }))
        return false;
    folder.assign(buffer, length);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return true;
}

bool Seek(const SaveHandle& file, int64_t offset) {
    return Gate({SaveCall::Seek, "SetFilePointerEx", file.Name.c_str()}, [&] {
        LARGE_INTEGER to;
        to.QuadPart = offset;
        return Os.SetFilePointerEx(Win32::HandleOf(file), to, nullptr, FILE_BEGIN) != 0;
    });
}

} // namespace

const int InvalidArgumentError = ERROR_INVALID_PARAMETER;
const int NotFoundError = ERROR_FILE_NOT_FOUND;
const int NameTakenError = ERROR_FILE_EXISTS;
const int AccessDeniedError = ERROR_ACCESS_DENIED;
const int ZeroWriteError = ERROR_WRITE_FAULT;
const int LockBusyError = ERROR_LOCK_VIOLATION;

bool FolderRefusesNewFile(int error) {
    return error == ERROR_ACCESS_DENIED;
}

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

void SetSystemError(int error) {
    SetLastError(static_cast<DWORD>(error));
}

namespace Win32 {

HANDLE HandleOf(const SaveHandle& file) {
    return reinterpret_cast<HANDLE>(file.Value);
}

bool Open(SaveHandle& file, const std::string& path, DWORD access, DWORD share, DWORD disposition,
          DWORD flags) {
    file.Name = path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool opened = Gate({SaveCall::Open, "CreateFileA", path.c_str()}, [&] {
        handle = Os.CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (opened)
        file.Value = reinterpret_cast<FileHandle>(handle);
    return opened;
}

bool FileInformation(const SaveHandle& file, BY_HANDLE_FILE_INFORMATION& info) {
    return Gate({SaveCall::Stat, "GetFileInformationByHandle", file.Name.c_str()},
                [&] { return Os.GetFileInformationByHandle(HandleOf(file), &info) != 0; });
}

bool FinalPath(const SaveHandle& file, std::string& path) {
    char buffer[1024];
    DWORD length = 0;
    if (!Gate({SaveCall::ResolvePath, "GetFinalPathNameByHandleA", file.Name.c_str()}, [&] {
            length = Os.GetFinalPathNameByHandleA(HandleOf(file), buffer, sizeof buffer,
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            return length > 0 && length < sizeof buffer;
        }))
        return false;
    path.assign(buffer, length);
    std::string shortened = path;
    if (shortened.rfind("\\\\?\\UNC\\", 0) == 0)
        shortened = "\\\\" + shortened.substr(8);
    else if (shortened.rfind("\\\\?\\", 0) == 0)
        shortened = shortened.substr(4);
    if (shortened.size() < MAX_PATH)
        path = shortened;
    return true;
}

bool Exists(const std::string& path) {
    return Gate({SaveCall::Stat, "GetFileAttributesA", path.c_str()},
                [&] { return Os.GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

bool Move(const std::string& from, const std::string& to) {
    return Gate({SaveCall::Rename, "MoveFileExA", from.c_str(), to.c_str()},
                [&] { return Os.MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
}

bool Replace(const std::string& target, const std::string& replacement, const std::string& backup) {
    return Gate({SaveCall::Replace, "ReplaceFileA", target.c_str(), replacement.c_str(), backup.c_str()},
                [&] {
                    return Os.ReplaceFileA(target.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr,
                                           nullptr) != 0;
                });
}

FileState StateOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileState state;
    state.Volume = info.dwVolumeSerialNumber;
    state.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.ReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    state.Links = info.nNumberOfLinks;
    return state;
}

} // namespace Win32

bool CloseSaveHandle(FileHandle handle, const std::string& name) {
    // A hook's failure is reported after the real close, so nothing leaks.
    return Gate(
        {SaveCall::Close, "CloseHandle", name.c_str()},
        [&] { return Os.CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0; }, true);
}

bool OpenForRewrite(const Target& target, SaveHandle& file) {
    return Win32::Open(file, target.Path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
}

bool Identify(const SaveHandle& file, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!Win32::FileInformation(file, info))
        return false;
    state = Win32::StateOf(info);
    return true;
}

bool Stamp(const SaveHandle& file, FileStamp& stamp) {
    return Gate({SaveCall::Stat, "GetFileInformationByHandle", file.Name.c_str()},
                [&] { return GetFileStamp(file.Value, stamp); });
}

bool OpenForLock(const Target& target, SaveHandle& file) {
    // Read access is what the lock needs; sharing everything lets readers, the in-place rewrite and
    // ReplaceFileA (which moves the file away) open the file as if this handle were not there.
    return Win32::Open(file, target.Path, GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
}

bool TryLock(const SaveHandle& file) {
    OVERLAPPED at = LockPosition();
    return Gate({SaveCall::Lock, "LockFileEx", file.Name.c_str()}, [&] {
        return Os.LockFileEx(Win32::HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                             0, &at) != 0;
    });
}

void Unlock(SaveHandle& file) {
    // Closing the handle would give the lock up too, but only when the system gets round to it.
    OVERLAPPED at = LockPosition();
    Gate({SaveCall::Lock, "UnlockFileEx", file.Name.c_str()},
         [&] { return Os.UnlockFileEx(Win32::HandleOf(file), 0, 1, 0, &at) != 0; });
    file.Close();
}

void Pause(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

int64_t ReadAt(const SaveHandle& file, int64_t offset, char* destination, int64_t size) {
    DWORD got = 0;
    const DWORD ask = size > LargestTransfer ? static_cast<DWORD>(LargestTransfer) : static_cast<DWORD>(size);
    const bool read = Gate({SaveCall::Read, "ReadFile", file.Name.c_str()}, [&] {
        // An offset on a handle opened for synchronous use reads there and waits for the read; at or past
        // the end it fails with ERROR_HANDLE_EOF, which is the end and no failure.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        if (Os.ReadFile(Win32::HandleOf(file), destination, ask, &got, &at))
            return true;
        got = 0;
        return GetLastError() == ERROR_HANDLE_EOF;
    });
    return read ? static_cast<int64_t>(got) : -1;
}

int64_t WriteAt(const SaveHandle& file, int64_t offset, const char* data, int64_t size) {
    SaveCallInfo info{SaveCall::Write, "WriteFile", file.Name.c_str()};
    info.Size = size > LargestTransfer ? LargestTransfer : size;
    return GateWrite(info, [&](int64_t count) -> int64_t {
        // An offset on a handle opened for synchronous use writes there and waits for the write.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!Os.WriteFile(Win32::HandleOf(file), data, static_cast<DWORD>(count), &written,
                          offset < 0 ? nullptr : &at))
            return -1;
        return static_cast<int64_t>(written);
    });
}

bool Reserve(const SaveHandle& file, int64_t, int64_t newSize, int& error) {
    // On NTFS setting the end allocates the clusters: a full disk gives 112 before any old byte moves.
    if (SetSize(file, newSize))
        return true;
    error = LastSystemError();
    return false;
}

bool SetSize(const SaveHandle& file, int64_t size) {
    return Seek(file, size) && Gate({SaveCall::Truncate, "SetEndOfFile", file.Name.c_str()},
                                    [&] { return Os.SetEndOfFile(Win32::HandleOf(file)) != 0; });
}

bool Flush(const SaveHandle& file) {
    return Gate({SaveCall::Sync, "FlushFileBuffers", file.Name.c_str()},
                [&] { return Os.FlushFileBuffers(Win32::HandleOf(file)) != 0; });
}

bool NameOwnFile(const Target& target, OwnFileFolder folder, const char* suffix, std::string& name,
                 int& error) {
    if (folder == OwnFileFolder::Beside)
        return MakeName(target.Folder, target.Base, suffix, name, error);
    std::string temporary;
    if (!TemporaryFolder(temporary)) {
        error = LastSystemError();
        return false;
    }
    return MakeName(temporary, target.Base, suffix, name, error);
}

bool CreateOwnFile(const Target&, const std::string& name, SaveHandle& file) {
    // Deletion is shared, so that the console handler can remove the file while it is open: the name goes
    // at once where the system allows, and the file with the process.
    return Win32::Open(file, name, GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW);
}

bool RenameOwnFile(const Target&, const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken fails the move.
    return Win32::Move(from, to);
}

bool DeleteOwnFile(const Target&, const std::string& name) {
    return Gate({SaveCall::Delete, "DeleteFileA", name.c_str()},
                [&] { return Os.DeleteFileA(name.c_str()) != 0; });
}

ProcessTag OwnProcess() {
    // Read once per process, outside the gate; the current process's times can always be read.
    static ProcessTag own;
    if (!own.Id) {
        uint64_t started = 0;
        own.Started = StartOf(GetCurrentProcess(), started) ? started : 0;
        own.Id = GetCurrentProcessId();
    }
    return own;
}

bool ProcessEnded(const ProcessTag& process) {
    bool ended = false;
    Gate({SaveCall::ProcessState, "OpenProcess", ""}, [&] {
        if (process.Id == 0 || process.Id > 0xFFFFFFFF) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        HANDLE handle =
            Os.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.Id));
        if (!handle) {
            // No process has the id; one we may not look at is alive.
            ended = GetLastError() == ERROR_INVALID_PARAMETER;
            return true;
        }
        // A process that has ended stays open to those that hold a handle; one with the id and another
        // start time came after it.
        DWORD code = 0;
        uint64_t started = 0;
        const bool exited = Os.GetExitCodeProcess(handle, &code) && code != STILL_ACTIVE;
        ended = exited || (process.Started != 0 && StartOf(handle, started) && started != process.Started);
        Os.CloseHandle(handle);
        return true;
    });
    return ended;
}

bool FindOwnFiles(const Target& target, OwnFileFolder folder, std::vector<OwnFile>& found) {
    std::string where = target.Folder;
    if (folder == OwnFileFolder::Temporary && !TemporaryFolder(where))
        return false;
    std::vector<std::string> names;
    if (!Gate({SaveCall::ListFolder, "FindFirstFileA", where.c_str()}, [&] {
            WIN32_FIND_DATAA entry;
            HANDLE listing = Os.FindFirstFileA((where + "\\*").c_str(), &entry);
            if (listing == INVALID_HANDLE_VALUE)
                return false;
            do
                names.push_back(entry.cFileName);
            while (Os.FindNextFileA(listing, &entry));
            const DWORD error = GetLastError();
            Os.FindClose(listing);
            SetLastError(error);
            return error == ERROR_NO_MORE_FILES;
        }))
        return false;
    for (const std::string& name : names) {
        OwnFile file;
        if (ParseOwnFileName(where + "\\" + name, where + "\\", target.Base, MAX_PATH - 1, file))
            found.push_back(file);
    }
    return true;
}

std::string FullPathOf(const Target&, const std::string& name) {
    return name;
}

} // namespace nxCore::Platform::detail
