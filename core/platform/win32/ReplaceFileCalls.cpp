// The Win32 save's system calls, each behind the test gate, and the steps the shared half of a safe
// replacement builds on: files of ours, the writers' lock, the handle that holds other writers off, and
// what tells a dead process from a live one.
#include "core/platform/win32/ReplaceFileCalls.h"

#include "core/platform/win32/Windows.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

namespace nxCore::Platform::detail {

namespace {

/// The most bytes one ReadFile or WriteFile is asked for; its count is 32 bits wide.
constexpr int64_t LargestTransfer = int64_t{1} << 30;

/// Where the writers' lock lies: one byte at 2^62, far past the data of any file. A byte-range lock on
/// Windows is mandatory, so a lock on real bytes would fail the reads of every other program; one past the
/// end conflicts only with another lock.
constexpr DWORD LockOffsetHigh = DWORD{1} << 30;

/// Every share mode, for opens that must not stand in anyone's way.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// Who may use a copy of a content and the lock file: the system, the administrators, the file's owner and
/// the user who made it, and nobody else (the folder's own rights, which let every user read, are not
/// inherited). The maker is named as well as the owner because an elevated administrator's files are owned
/// by the Administrators group, which the same user's unelevated runs do not act as.
constexpr const char* OwnerOnlyRights = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";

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
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return false;
    started = Ticks(created);
    return true;
}

// The system's temporary folder (this user's own, as the system gives it) without its trailing separator.
bool TemporaryFolder(std::string& folder) {
    char buffer[MAX_PATH + 1];
    DWORD length = 0;
    if (!Gate({SaveCall::TempFolder, "GetTempPathA", ""}, [&] {
            length = GetTempPathA(sizeof buffer, buffer);
            return length > 0 && length < sizeof buffer;
        }))
        return false;
    folder.assign(buffer, length);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return true;
}

bool Seek(const SaveHandle& file, int64_t offset) {
    return Gate({SaveCall::Seek, "SetFilePointerEx", file.Shown.c_str()}, [&] {
        LARGE_INTEGER to;
        to.QuadPart = offset;
        return SetFilePointerEx(Win32::HandleOf(file), to, nullptr, FILE_BEGIN) != 0;
    });
}

// The user this process runs as, in the text form of security descriptors; empty when it cannot be read.
std::string UserSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    unsigned char buffer[512];
    DWORD length = 0;
    std::string text;
    char* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// The rights of OwnerOnlyRights and the maker as creation attributes, made once per process; null (the
// folder's rights) where the system cannot make them.
SECURITY_ATTRIBUTES* OwnerOnly() {
    static SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    static const bool made = [] {
        const std::string user = UserSidText();
        const std::string rights =
            std::string(OwnerOnlyRights) + (user.empty() ? "" : "(A;;FA;;;" + user + ")");
        return ConvertStringSecurityDescriptorToSecurityDescriptorA(
                   rights.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr) != 0;
    }();
    return made ? &attributes : nullptr;
}

// A regular file, neither a folder nor a link (any reparse point).
bool IsPlainFile(const BY_HANDLE_FILE_INFORMATION& info) {
    return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Whether `sid` is the user this process runs as, or the owner its new files get (an elevated
// administrator's are owned by the Administrators group).
bool IsOwnSid(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    bool own = false;
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        unsigned char buffer[512];
        DWORD length = 0;
        if (!GetTokenInformation(token, kind, buffer, sizeof buffer, &length))
            continue;
        PSID candidate = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
        own = own || EqualSid(sid, candidate);
    }
    CloseHandle(token);
    return own;
}

bool OwnedByThisUser(const SaveHandle& file) {
    return Gate({SaveCall::Owner, "GetSecurityInfo", file.Shown.c_str()}, [&] {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = GetSecurityInfo(Win32::HandleOf(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &descriptor);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return false;
        }
        const bool own = IsOwnSid(owner);
        LocalFree(descriptor);
        SetLastError(ERROR_ACCESS_DENIED);
        return own;
    });
}

} // namespace

const int InvalidArgumentError = ERROR_INVALID_PARAMETER;
const int NotFoundError = ERROR_FILE_NOT_FOUND;
const int NameTakenError = ERROR_FILE_EXISTS;
const int AccessDeniedError = ERROR_ACCESS_DENIED;
const int ZeroWriteError = ERROR_WRITE_FAULT;
const int LockBusyError = ERROR_LOCK_VIOLATION;
const int InUseError = ERROR_SHARING_VIOLATION;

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
          DWORD flags, SECURITY_ATTRIBUTES* security) {
    file.Shown = path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool opened = Gate({SaveCall::Open, "CreateFileA", path.c_str()}, [&] {
        handle = CreateFileA(path.c_str(), access, share, security, disposition, flags, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (opened)
        file.Value = reinterpret_cast<FileHandle>(handle);
    return opened;
}

bool FileInformation(const SaveHandle& file, BY_HANDLE_FILE_INFORMATION& info) {
    return Gate({SaveCall::Stat, "GetFileInformationByHandle", file.Shown.c_str()},
                [&] { return GetFileInformationByHandle(HandleOf(file), &info) != 0; });
}

bool FinalPath(const SaveHandle& file, std::string& path) {
    char buffer[1024];
    DWORD length = 0;
    if (!Gate({SaveCall::ResolvePath, "GetFinalPathNameByHandleA", file.Shown.c_str()}, [&] {
            length = GetFinalPathNameByHandleA(HandleOf(file), buffer, sizeof buffer,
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

bool Move(const std::string& from, const std::string& to, DWORD flags) {
    return Gate({SaveCall::Rename, "MoveFileExA", from.c_str(), to.c_str()},
                [&] { return MoveFileExA(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH) != 0; });
}

bool Replace(const std::string& target, const std::string& replacement, const std::string& backup) {
    return Gate({SaveCall::Replace, "ReplaceFileA", target.c_str(), replacement.c_str(), backup.c_str()},
                [&] {
                    return ReplaceFileA(target.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr,
                                        nullptr) != 0;
                });
}

FileAttributes AttributesOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileAttributes attributes;
    attributes.Id.Volume = info.dwVolumeSerialNumber;
    attributes.Id.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    attributes.ReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    attributes.Links = info.nNumberOfLinks;
    return attributes;
}

} // namespace Win32

bool CloseSaveHandle(FileHandle handle, const std::string& shown) {
    // A hook's failure is reported after the real close, so nothing leaks.
    return Gate(
        {SaveCall::Close, "CloseHandle", shown.c_str()},
        [&] { return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0; }, HookFailure::ReplacesResult);
}

bool Identify(const SaveHandle& file, FileAttributes& attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!Win32::FileInformation(file, info))
        return false;
    attributes = Win32::AttributesOf(info);
    return true;
}

bool IdentifyOwnFile(const Target& target, const OwnName& own, FileAttributes& attributes) {
    SaveHandle handle;
    return Win32::Open(handle, FullPathOf(target, own), FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT) &&
           Identify(handle, attributes);
}

bool Stamp(const SaveHandle& file, FileStamp& stamp) {
    return Gate({SaveCall::Stat, "GetFileInformationByHandle", file.Shown.c_str()},
                [&] { return GetFileStamp(file.Value, stamp); });
}

LockFileOpening OpenLockFile(const Target& target, SaveHandle& file) {
    // Read and write access, which only those the rights let write it have; shared with the other saves
    // that open it at the same time. The link itself is opened where one is in its place, and refused.
    // "<name>.lock", the name shortened as the names of our other files are, to fit MAX_PATH.
    const std::string lead = target.Folder + "\\";
    const size_t room = lead.size() + 5 < MAX_PATH - 1 ? MAX_PATH - 1 - lead.size() - 5 : 1;
    const std::string path = lead + target.Base.substr(0, room) + ".lock";
    if (Win32::Open(file, path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, OwnerOnly())) {
        BY_HANDLE_FILE_INFORMATION info;
        if (Win32::FileInformation(file, info) && IsPlainFile(info))
            return LockFileOpening::Opened;
        file.Close();
        SetLastError(ERROR_INVALID_PARAMETER);
        return LockFileOpening::Refused;
    }
    const DWORD error = GetLastError();
    const bool exists = Gate({SaveCall::Stat, "GetFileAttributesA", path.c_str()},
                             [&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; });
    SetLastError(error);
    return exists ? LockFileOpening::Refused : LockFileOpening::CannotBeMade;
}

bool OpenTargetForLock(const Target& target, SaveHandle& file) {
    // Read access is what the lock needs; sharing everything lets readers, the held handles and ReplaceFileA
    // open the file as if this handle were not there.
    return Win32::Open(file, target.Path, GENERIC_READ, ShareAll, OPEN_EXISTING);
}

bool TryLock(const SaveHandle& file) {
    OVERLAPPED at = LockPosition();
    return Gate({SaveCall::WritersLock, "LockFileEx", file.Shown.c_str()}, [&] {
        return LockFileEx(Win32::HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &at) != 0;
    });
}

void Unlock(SaveHandle& file) {
    // Closing the handle would give the lock up too, but only when the system gets round to it.
    OVERLAPPED at = LockPosition();
    Gate({SaveCall::WritersLock, "UnlockFileEx", file.Shown.c_str()},
         [&] { return UnlockFileEx(Win32::HandleOf(file), 0, 1, 0, &at) != 0; });
    file.Close();
}

void Pause(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

// The held handle denies other programs the right to write: their opens for writing or appending meet a
// sharing violation (ERROR_SHARING_VIOLATION), which Windows programs expect and report or retry, instead
// of a change that the switch would lose. The share modes are what the other opens of the save need:
// - Switch: GENERIC_READ, shared for reading and deleting. ReplaceFileA opens the file it replaces with
//   GENERIC_READ, DELETE and SYNCHRONIZE and shares everything, so it still succeeds while this handle is
//   open (as documented, and so under Wine 8), and the handle moves with the file to the backup name. A
//   share mode without FILE_SHARE_DELETE would make ReplaceFileA fail with a sharing violation.
// - Rewrite: GENERIC_READ | GENERIC_WRITE, shared for reading only: the check, the reservation and the
//   writes go through it, and nobody may write, rename or delete the file meanwhile.
bool OpenToHold(const Target& target, HoldKind kind, SaveHandle& file) {
    if (kind == HoldKind::Rewrite)
        return Win32::Open(file, target.Path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    return Win32::Open(file, target.Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
}

LeaseState TryLease(const SaveHandle&, HoldKind) {
    // The held handle's share mode keeps other writers off already.
    return LeaseState::NotOffered;
}

bool LeaseBroken(const SaveHandle&) {
    return false;
}

void EndLease(const SaveHandle&) {}

int64_t ReadAt(const SaveHandle& file, int64_t offset, char* destination, int64_t size) {
    DWORD got = 0;
    const DWORD ask = size > LargestTransfer ? static_cast<DWORD>(LargestTransfer) : static_cast<DWORD>(size);
    const bool read = Gate({SaveCall::Read, "ReadFile", file.Shown.c_str()}, [&] {
        // An offset on a handle opened for synchronous use reads there and waits for the read; at or past
        // the end it fails with ERROR_HANDLE_EOF, which is the end and no failure.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        if (ReadFile(Win32::HandleOf(file), destination, ask, &got, &at))
            return true;
        got = 0;
        return GetLastError() == ERROR_HANDLE_EOF;
    });
    return read ? static_cast<int64_t>(got) : -1;
}

// WriteFileGather would take many pieces in one call, but only pieces of one memory page each, aligned to
// pages, on a handle opened without the system's buffering: a content's pieces are neither, and the
// temporary file and the target are written through the system's cache. Pieces that follow each other in
// memory go in one call.
int64_t WriteAt(const SaveHandle& file, int64_t offset, const ByteRange* pieces, int count, int64_t skip) {
    const char* data = static_cast<const char*>(pieces[0].Data) + skip;
    int64_t size = pieces[0].Size - skip;
    for (int i = 1; i < count && size < LargestTransfer && pieces[i].Data == data + size; ++i)
        size += pieces[i].Size;
    SaveCallInfo info{SaveCall::Write, "WriteFile", file.Shown.c_str()};
    info.Size = size > LargestTransfer ? LargestTransfer : size;
    return GateWrite(info, [&](int64_t asked) -> int64_t {
        // An offset on a handle opened for synchronous use writes there and waits for the write.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(Win32::HandleOf(file), data, static_cast<DWORD>(asked), &written,
                       offset < 0 ? nullptr : &at))
            return -1;
        return static_cast<int64_t>(written);
    });
}

Reservation Reserve(const SaveHandle& file, int64_t, int64_t newSize) {
    // On NTFS setting the end allocates the clusters: a full disk gives 112 before any old byte moves. The
    // held handle denies other writers, so nothing appended since the check is cut off.
    return SetSize(file, newSize) ? Reservation::Reserved : Reservation::Failed;
}

bool SetSize(const SaveHandle& file, int64_t size) {
    return Seek(file, size) && Gate({SaveCall::Truncate, "SetEndOfFile", file.Shown.c_str()},
                                    [&] { return SetEndOfFile(Win32::HandleOf(file)) != 0; });
}

bool Flush(const SaveHandle& file) {
    return Gate({SaveCall::Sync, "FlushFileBuffers", file.Shown.c_str()},
                [&] { return FlushFileBuffers(Win32::HandleOf(file)) != 0; });
}

bool DrawRandom(unsigned char (&random)[8]) {
    return Gate({SaveCall::Random, "RtlGenRandom", ""},
                [&] { return RtlGenRandom(random, sizeof random) != 0; });
}

std::string CopyFolderName() {
    return "nxcore-copies";
}

// The handle stays open for the save and shares no deletion, so that nobody can rename, remove or replace
// the folder that was checked while its names are used; a link in its place is opened as the link, and
// refused.
bool OpenCopyFolder(const Target& target, CopyFolderUse use) {
    if (target.CopyFolder.IsOpen())
        return true;
    std::string where;
    if (!TemporaryFolder(where))
        return false;
    const std::string path = where + "\\" + CopyFolderName();
    if (use == CopyFolderUse::Make && !Gate({SaveCall::MakeFolder, "CreateDirectoryA", path.c_str()}, [&] {
            return CreateDirectoryA(path.c_str(), OwnerOnly()) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
        }))
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!Win32::Open(target.CopyFolder, path, READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT) ||
        !Win32::FileInformation(target.CopyFolder, info))
        return false;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!folder || !OwnedByThisUser(target.CopyFolder)) {
        target.CopyFolder.Close();
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    target.CopyFolderPath = path;
    return true;
}

bool PlaceOf(const Target& target, OwnFileFolder folder, OwnFilePlace& place) {
    if (folder == OwnFileFolder::Temporary && !target.CopyFolder.IsOpen()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The ANSI functions take a path of at most MAX_PATH characters, the terminating zero included: what the
    // folder's path and its backslash leave of that is a name's.
    const size_t folderLength =
        (folder == OwnFileFolder::Beside ? target.Folder : target.CopyFolderPath).size() + 1;
    place.Lead = "";
    place.Limit = folderLength < MAX_PATH - 1 ? MAX_PATH - 1 - folderLength : 0;
    return true;
}

bool CreateOwnFile(const Target& target, const OwnName& own, OwnFileUse use, SaveHandle& file) {
    // Deletion is shared, so that the console handler can remove the file while it is open: the name goes
    // at once where the system allows, and the file with the process. A temporary file is made as any new
    // file of the folder is (ReplaceFileA gives it the rights of the file it replaces); a copy only its owner
    // may use.
    return Win32::Open(file, FullPathOf(target, own), GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, use == OwnFileUse::Copy ? OwnerOnly() : nullptr);
}

bool OpenOwnFileToRead(const Target& target, const OwnName& own, SaveHandle& file) {
    return Win32::Open(file, FullPathOf(target, own), GENERIC_READ, ShareAll, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT);
}

bool OpenTargetToRead(const Target& target, SaveHandle& file) {
    return Win32::Open(file, target.Path, GENERIC_READ, ShareAll, OPEN_EXISTING);
}

bool RenameOwnFile(const Target& target, const OwnName& from, const OwnName& to) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken fails the move.
    return Win32::Move(FullPathOf(target, from), FullPathOf(target, to), 0);
}

bool DeleteOwnFile(const Target& target, const OwnName& own) {
    const std::string path = FullPathOf(target, own);
    return Gate({SaveCall::Delete, "DeleteFileA", path.c_str()},
                [&] { return DeleteFileA(path.c_str()) != 0; });
}

std::string FullPathOf(const Target& target, const OwnName& own) {
    return (own.Folder == OwnFileFolder::Beside ? target.Folder : target.CopyFolderPath) + "\\" + own.Name;
}

bool ListOwnFolder(const Target& target, OwnFileFolder folder, std::vector<std::string>& names) {
    OwnFilePlace place;
    if (!PlaceOf(target, folder, place))
        return false;
    const std::string lead = FullPathOf(target, {folder, ""});
    return Gate({SaveCall::ListFolder, "FindFirstFileA", lead.c_str()}, [&] {
        WIN32_FIND_DATAA entry;
        HANDLE listing = FindFirstFileA((lead + "*").c_str(), &entry);
        if (listing == INVALID_HANDLE_VALUE)
            return false;
        do
            names.push_back(entry.cFileName);
        while (FindNextFileA(listing, &entry));
        const DWORD error = GetLastError();
        FindClose(listing);
        SetLastError(error);
        return error == ERROR_NO_MORE_FILES;
    });
}

// In the folder of ours in the temporary folder only a file this process's user owns is ours (an
// administrator may put one there): another user's would name their content as the file's earlier one, and
// its removal would delete what is theirs. Who may write it is its owner's to say, so the owner is what is
// checked.
bool MayBeOwnFile(const Target& target, const OwnName& own) {
    SaveHandle handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!Win32::Open(handle, FullPathOf(target, own), READ_CONTROL | FILE_READ_ATTRIBUTES, ShareAll,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT) ||
        !Win32::FileInformation(handle, info) || !IsPlainFile(info))
        return false;
    return own.Folder == OwnFileFolder::Beside || OwnedByThisUser(handle);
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
        HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.Id));
        if (!handle) {
            // No process has the id; one we may not look at is alive.
            ended = GetLastError() == ERROR_INVALID_PARAMETER;
            return true;
        }
        // A process that has ended stays open to those that hold a handle; one with the id and another
        // start time came after it.
        DWORD code = 0;
        uint64_t started = 0;
        const bool exited = GetExitCodeProcess(handle, &code) && code != STILL_ACTIVE;
        ended = exited || (process.Started != 0 && StartOf(handle, started) && started != process.Started);
        CloseHandle(handle);
        return true;
    });
    return ended;
}

} // namespace nxCore::Platform::detail
