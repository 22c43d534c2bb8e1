// Win32 safe replacement: a flushed temporary file put in place by ReplaceFileA, or an in-place rewrite
// with the old bytes restored when it fails.
#include "core/platform/SaveFile.h"

#include "core/platform/win32/Windows.h"

#include <ntsecapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/SaveFileCalls.h"
#include "core/platform/SaveFileShared.h"

namespace nxCore::Platform {
namespace {

using SaveShared::AskHook;
using SaveShared::Created;
using SaveShared::Damaged;
using SaveShared::Failure;
using SaveShared::Success;

// Every system call of a save, in one table; the test hook sits in front of each entry.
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
};

SaveCallInfo Describe(SaveCall call, const char* function, const std::string& path,
                      const char* otherPath = "", const char* backupPath = "", int64_t size = 0) {
    return {call, function, path.c_str(), otherPath, backupPath, size};
}

// Tells the hook how a call went, keeping GetLastError.
void TellHook(const SaveCallInfo& info, bool succeeded) {
    DWORD error = GetLastError();
    SaveShared::TellHook(info, succeeded, static_cast<int>(error));
    SetLastError(error);
}

// Runs `call` (true on success, GetLastError set on failure) unless the hook fails it. With `runAnyway`
// a failing hook still lets the call run and only replaces its result.
template <typename Call> bool Gate(const SaveCallInfo& info, Call call, bool runAnyway = false) {
    SaveCallFault fault = AskHook(info);
    bool succeeded = false;
    if (!fault.Error || runAnyway)
        succeeded = call();
    if (fault.Error) {
        succeeded = false;
        SetLastError(static_cast<DWORD>(fault.Error));
    }
    TellHook(info, succeeded);
    return succeeded;
}

int LastError() {
    return static_cast<int>(GetLastError());
}

// An open handle with the path the hook knows it by, closed once (RAII).
struct Handle {
    HANDLE Value = INVALID_HANDLE_VALUE;
    std::string Path;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }

    bool IsOpen() const { return Value != INVALID_HANDLE_VALUE; }
    // Closes through the table; a hook's failure is reported after the real close, so nothing leaks.
    bool Close() {
        if (!IsOpen())
            return true;
        HANDLE handle = Value;
        Value = INVALID_HANDLE_VALUE;
        return Gate(
            Describe(SaveCall::Close, "CloseHandle", Path), [&] { return Os.CloseHandle(handle) != 0; },
            true);
    }
};

bool Open(Handle& handle, const std::string& path, DWORD access, DWORD share, DWORD disposition,
          DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    handle.Path = path;
    return Gate(Describe(SaveCall::Open, "CreateFileA", path), [&] {
        handle.Value = Os.CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return handle.IsOpen();
    });
}

bool FileInformation(const Handle& handle, BY_HANDLE_FILE_INFORMATION& info) {
    return Gate(Describe(SaveCall::Stat, "GetFileInformationByHandle", handle.Path),
                [&] { return Os.GetFileInformationByHandle(handle.Value, &info) != 0; });
}

bool Exists(const std::string& path) {
    return Gate(Describe(SaveCall::Stat, "GetFileAttributesA", path),
                [&] { return Os.GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

bool Flush(const Handle& handle) {
    return Gate(Describe(SaveCall::Sync, "FlushFileBuffers", handle.Path),
                [&] { return Os.FlushFileBuffers(handle.Value) != 0; });
}

bool Delete(const std::string& path) {
    return Gate(Describe(SaveCall::Delete, "DeleteFileA", path),
                [&] { return Os.DeleteFileA(path.c_str()) != 0; });
}

bool Move(const std::string& from, const std::string& to) {
    return Gate(Describe(SaveCall::Rename, "MoveFileExA", from, to.c_str()),
                [&] { return Os.MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
}

bool Seek(const Handle& handle, int64_t offset) {
    return Gate(Describe(SaveCall::Seek, "SetFilePointerEx", handle.Path), [&] {
        LARGE_INTEGER to;
        to.QuadPart = offset;
        return Os.SetFilePointerEx(handle.Value, to, nullptr, FILE_BEGIN) != 0;
    });
}

// Sets the end of the file at `size`; on NTFS growing it allocates the clusters (a full disk gives 112).
bool SetSize(const Handle& handle, int64_t size) {
    return Seek(handle, size) && Gate(Describe(SaveCall::Truncate, "SetEndOfFile", handle.Path),
                                      [&] { return Os.SetEndOfFile(handle.Value) != 0; });
}

// Writes all of `size` bytes at the file position. A TRUE return with a short count continues (Wine does
// that on a full disk); a TRUE return with nothing written is a failure. A hook's short write really
// writes the bytes it reports.
bool WriteAll(const Handle& handle, const void* data, int64_t size, int& error) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD ask = size > (1 << 30) ? (1u << 30) : static_cast<DWORD>(size);
        SaveCallInfo info = Describe(SaveCall::Write, "WriteFile", handle.Path, "", "", ask);
        SaveCallFault fault = AskHook(info);
        if (!fault.Error && fault.WriteOnly >= 0 && fault.WriteOnly < ask)
            ask = static_cast<DWORD>(fault.WriteOnly);
        DWORD written = 0;
        bool succeeded = false;
        if (fault.Error)
            SetLastError(static_cast<DWORD>(fault.Error));
        else
            succeeded = ask == 0 || Os.WriteFile(handle.Value, bytes, ask, &written, nullptr) != 0;
        TellHook(info, succeeded);
        if (!succeeded) {
            error = LastError();
            return false;
        }
        if (written == 0) {
            error = ERROR_WRITE_FAULT;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool WritePieces(const Handle& handle, const ByteRange* pieces, int count, int& error) {
    for (int i = 0; i < count; ++i)
        if (!WriteAll(handle, pieces[i].Data, pieces[i].Size, error))
            return false;
    return true;
}

bool ReadAll(const Handle& handle, std::vector<char>& bytes, int& error) {
    bytes.clear();
    char chunk[8192];
    for (;;) {
        DWORD got = 0;
        if (!Gate(Describe(SaveCall::Read, "ReadFile", handle.Path),
                  [&] { return Os.ReadFile(handle.Value, chunk, sizeof chunk, &got, nullptr) != 0; })) {
            error = LastError();
            return false;
        }
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// "<folder>\<base>.<16 hex><suffix>", the base part shortened so the whole stays within MAX_PATH.
bool MakeName(const std::string& folder, const std::string& base, const char* suffix, std::string& name,
              int& error) {
    SaveShared::RandomBytes random;
    if (!Gate(Describe(SaveCall::Random, "RtlGenRandom", base),
              [&] { return Os.RtlGenRandom(random, sizeof random) != 0; })) {
        error = LastError();
        return false;
    }
    // MAX_PATH counts the terminating zero.
    name = SaveShared::OwnFileName(folder + "\\", base, suffix, random, MAX_PATH - 1);
    return true;
}

// While a temporary file exists, Ctrl+C and closing the console remove it before the process ends.
char CtrlName[MAX_PATH + 1];
volatile LONG CtrlArmed = 0;

BOOL WINAPI RemoveOnCtrl(DWORD) {
    if (InterlockedExchange(&CtrlArmed, 0))
        ::DeleteFileA(CtrlName);
    return FALSE;
}

void ArmCtrlCleanup(const std::string& path) {
    std::snprintf(CtrlName, sizeof CtrlName, "%s", path.c_str());
    InterlockedExchange(&CtrlArmed, 1);
    SetConsoleCtrlHandler(RemoveOnCtrl, TRUE);
}

void DisarmCtrlCleanup() {
    InterlockedExchange(&CtrlArmed, 0);
    SetConsoleCtrlHandler(RemoveOnCtrl, FALSE);
}

// The temporary file: created exclusively beside the target, deleted by every exit that does not put it
// in place.
struct TempFile {
    Handle File;
    bool Exists = false;

    ~TempFile() { Remove(); }

    void Remove() {
        File.Close();
        if (Exists)
            Delete(File.Path);
        Gone();
    }
    void Gone() {
        if (!Exists)
            return;
        Exists = false;
        DisarmCtrlCleanup();
    }
};

// Creates the temporary file; Denied when the folder refuses new files (the in-place path may help).
Created CreateTemp(TempFile& temp, const std::string& folder, const std::string& base, SaveResult& failure) {
    return SaveShared::CreateUnderFreshName(
        [&](std::string& name, int& error) { return MakeName(folder, base, ".tmp", name, error); },
        [&](const std::string& name, int& error) {
            if (!Open(temp.File, name, GENERIC_WRITE, 0, CREATE_NEW)) {
                error = LastError();
                return false;
            }
            ArmCtrlCleanup(name);
            temp.Exists = true;
            return true;
        },
        ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED, failure);
}

// Writes the new content, flushes and closes the temporary file; the handle must be closed before
// ReplaceFileA, which opens the replacement without sharing.
bool FillTemp(TempFile& temp, const ByteRange* pieces, int count, SaveResult& failure) {
    int error = 0;
    if (!WritePieces(temp.File, pieces, count, error)) {
        failure = Failure("write temporary file", error);
        return false;
    }
    if (!Flush(temp.File)) {
        failure = Failure("flush temporary file", LastError());
        return false;
    }
    if (!temp.File.Close()) {
        failure = Failure("close temporary file", LastError());
        return false;
    }
    return true;
}

// What a save works on: the resolved target, its folder and name, and its identity on the volume.
struct Target {
    std::string Path;
    std::string Folder;
    std::string Base;
    BY_HANDLE_FILE_INFORMATION Info = {};
};

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
    size_t slash = path.find_last_of("\\/");
    folder = slash == std::string::npos ? "." : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A copy of the old bytes for the in-place path, beside the file or else in the temporary folder.
struct RecoveryCopy {
    std::string Path;

    void Remove() {
        if (!Path.empty())
            Delete(Path);
        Path.clear();
    }
};

bool WriteRecoveryCopy(RecoveryCopy& copy, const std::string& path, const std::vector<char>& old) {
    Handle handle;
    if (!Open(handle, path, GENERIC_WRITE, 0, CREATE_NEW))
        return false;
    int error = 0;
    bool written = WriteAll(handle, old.data(), static_cast<int64_t>(old.size()), error) && Flush(handle) &&
                   handle.Close();
    handle.Close();
    if (written) {
        copy.Path = path;
        return true;
    }
    Delete(path);
    return false;
}

void MakeRecoveryCopy(RecoveryCopy& copy, const Target& target, const std::vector<char>& old) {
    std::string path;
    int error = 0;
    if (!MakeName(target.Folder, target.Base, ".orig", path, error))
        return;
    if (WriteRecoveryCopy(copy, path, old))
        return;
    char folder[MAX_PATH + 1];
    DWORD length = 0;
    if (!Gate(Describe(SaveCall::TempFolder, "GetTempPathA", ""), [&] {
            length = Os.GetTempPathA(sizeof folder, folder);
            return length > 0 && length < sizeof folder;
        }))
        return;
    std::string temp(folder, length);
    while (!temp.empty() && (temp.back() == '\\' || temp.back() == '/'))
        temp.pop_back();
    if (MakeName(temp, target.Base, ".orig", path, error))
        WriteRecoveryCopy(copy, path, old);
}

bool Restore(const Handle& handle, const std::vector<char>& old) {
    int error = 0;
    return Seek(handle, 0) && WriteAll(handle, old.data(), static_cast<int64_t>(old.size()), error) &&
           SetSize(handle, static_cast<int64_t>(old.size())) && Flush(handle);
}

// Rewrites the target in place, for a target ReplaceFileA cannot replace (a bind-mounted file) or a
// folder that takes no new file. Space is reserved first, so a full disk never touches an old byte; a
// later failure writes the old bytes back.
SaveResult RewriteInPlace(const Target& target, const ByteRange* pieces, int count, int64_t newSize) {
    Handle handle;
    if (!Open(handle, target.Path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING))
        return Failure("open for rewrite", LastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!FileInformation(handle, info))
        return Failure("identify for rewrite", LastError());
    if (!SameFile(info, target.Info))
        return Failure("target replaced meanwhile", 0);
    std::vector<char> old;
    int error = 0;
    if (!ReadAll(handle, old, error))
        return Failure("read old content", error);
    if (SaveShared::SameBytes(old, pieces, count))
        return Success();

    RecoveryCopy copy;
    MakeRecoveryCopy(copy, target, old);
    int64_t oldSize = static_cast<int64_t>(old.size());
    auto dropCopy = [&] { copy.Remove(); };
    if (newSize > oldSize && !SetSize(handle, newSize))
        return SaveShared::AfterFailedRewrite(
            Failure("reserve space", LastError()), [&] { return SetSize(handle, oldSize) && Flush(handle); },
            dropCopy, copy.Path);

    const char* stage = nullptr;
    if (!Seek(handle, 0))
        stage = "rewind";
    else if (!WritePieces(handle, pieces, count, error))
        stage = "rewrite";
    else if (newSize < oldSize && !SetSize(handle, newSize))
        stage = "cut to new size";
    else if (!Flush(handle))
        stage = "flush rewrite";
    if (stage && !error)
        error = LastError();
    if (!stage) {
        copy.Remove();
        return Success();
    }
    return SaveShared::AfterFailedRewrite(
        Failure(stage, error), [&] { return Restore(handle, old); }, dropCopy, copy.Path);
}

// Waits before another try at a file another program holds (a scanner, a sync tool).
void Backoff(int attempt) {
    Sleep(10u << attempt);
}

enum class Replaced { Yes, Failed, InPlace };

// ReplaceFileA with a backup name, and the repair of each partial state it can leave.
Replaced ReplaceWithTemp(const Target& target, TempFile& temp, SaveResult& failure) {
    for (int attempt = 0;; ++attempt) {
        std::string backup;
        int error = 0;
        if (!MakeName(target.Folder, target.Base, ".bak", backup, error)) {
            failure = Failure("random name", error);
            return Replaced::Failed;
        }
        if (Gate(Describe(SaveCall::Replace, "ReplaceFileA", target.Path, temp.File.Path.c_str(),
                          backup.c_str()),
                 [&] {
                     return Os.ReplaceFileA(target.Path.c_str(), temp.File.Path.c_str(), backup.c_str(), 0,
                                            nullptr, nullptr) != 0;
                 })) {
            temp.Gone();
            Delete(backup);
            return Replaced::Yes;
        }
        int replaceError = LastError();
        failure = Failure("replace", replaceError);
        switch (replaceError) {
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            if (Exists(backup) && Exists(target.Path))
                Delete(backup);
            return Replaced::Failed;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // The old file is at the backup name and the target name is empty: move it back.
            if (Move(backup, target.Path))
                return Replaced::Failed;
            failure = Damaged(failure, backup);
            temp.Gone();
            return Replaced::Failed;
        case ERROR_SHARING_VIOLATION:
        case ERROR_ACCESS_DENIED:
            if (attempt < 4) {
                Backoff(attempt);
                continue;
            }
            return Replaced::Failed;
        case ERROR_LOCK_VIOLATION:
        case ERROR_NOT_SAME_DEVICE:
            return Replaced::InPlace;
        default:
            return Replaced::Failed;
        }
    }
}

// A file that does not exist yet: the temporary file takes the name only if it is still free.
SaveResult CreateNew(const std::string& path, const ByteRange* pieces, int count) {
    std::string folder, base;
    SplitPath(path, folder, base);
    TempFile temp;
    SaveResult failure;
    if (CreateTemp(temp, folder, base, failure) != Created::Yes)
        return failure;
    if (!FillTemp(temp, pieces, count, failure))
        return failure;
    if (!Move(temp.File.Path, path))
        return Failure("rename", LastError());
    temp.Gone();
    return Success();
}

SaveResult ReplaceExisting(const Target& target, const ByteRange* pieces, int count, int64_t newSize) {
    TempFile temp;
    SaveResult failure;
    switch (CreateTemp(temp, target.Folder, target.Base, failure)) {
    case Created::Yes:
        break;
    case Created::Denied:
        return RewriteInPlace(target, pieces, count, newSize);
    case Created::Failed:
        return failure;
    }
    if (!FillTemp(temp, pieces, count, failure))
        return failure;
    switch (ReplaceWithTemp(target, temp, failure)) {
    case Replaced::Yes:
        return Success();
    case Replaced::InPlace:
        temp.Remove();
        return RewriteInPlace(target, pieces, count, newSize);
    case Replaced::Failed:
        return failure;
    }
    return failure;
}

// The final path of an open file, without the \\?\ prefix while it fits the ANSI functions' MAX_PATH.
bool FinalPath(const Handle& handle, std::string& path) {
    char buffer[1024];
    DWORD length = 0;
    if (!Gate(Describe(SaveCall::ResolvePath, "GetFinalPathNameByHandleA", handle.Path), [&] {
            length = Os.GetFinalPathNameByHandleA(handle.Value, buffer, sizeof buffer,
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

// A name that opens as missing may still be taken by a link to nothing: creating the file through it
// would create it elsewhere, and Wine's rename would replace the link itself. An exclusive create tells
// the two apart; the probe file goes away with its handle, also when the process is killed.
bool NameIsFree(const char* path, int& error) {
    Handle probe;
    if (Open(probe, path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE))
        return true;
    error = LastError();
    return false;
}

// Resolves the existing target through any link, so that the file it points to is what gets replaced.
SaveResult Resolve(const char* path, Target& target, bool& missing) {
    Handle handle;
    missing = false;
    if (!Open(handle, path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)) {
        int error = LastError();
        // Only a missing last name means a new file; a missing folder fails here.
        if (error != ERROR_FILE_NOT_FOUND)
            return Failure("open target", error);
        if (!NameIsFree(path, error))
            return Failure(error == ERROR_FILE_EXISTS ? "dangling link" : "probe new name", error);
        missing = true;
        return Failure("open target", error);
    }
    if (!FinalPath(handle, target.Path))
        return Failure("resolve path", LastError());
    if (!FileInformation(handle, target.Info))
        return Failure("identify target", LastError());
    if (target.Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Failure("not a regular file", ERROR_ACCESS_DENIED);
    SplitPath(target.Path, target.Folder, target.Base);
    return Success();
}

// A read-only file fails before anything is created; a file another program holds gets a few tries.
SaveResult CheckWritable(const Target& target) {
    if (target.Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        return Failure("read-only file", ERROR_ACCESS_DENIED);
    for (int attempt = 0;; ++attempt) {
        Handle probe;
        if (Open(probe, target.Path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING))
            return Success();
        int error = LastError();
        if (error != ERROR_SHARING_VIOLATION || attempt == 4)
            return Failure("not writable", error);
        Backoff(attempt);
    }
}

} // namespace

SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount) {
    int64_t newSize = 0;
    if (!SaveShared::ValidArguments(path, pieces, pieceCount, newSize))
        return Failure("arguments", ERROR_INVALID_PARAMETER);
    Target target;
    bool missing = false;
    SaveResult resolved = Resolve(path, target, missing);
    if (missing)
        return CreateNew(path, pieces, pieceCount);
    if (resolved.Status != SaveStatus::Ok)
        return resolved;
    SaveResult writable = CheckWritable(target);
    if (writable.Status != SaveStatus::Ok)
        return writable;
    return ReplaceExisting(target, pieces, pieceCount, newSize);
}

} // namespace nxCore::Platform
