// POSIX safe replacement: a flushed temporary file renamed over the target, or an in-place rewrite
// with the old bytes restored when it fails.
#include "core/platform/SaveFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "core/platform/SaveFileCalls.h"
#include "core/platform/SaveFileShared.h"

namespace nxCore::Platform {
namespace {

using SaveShared::AskHook;
using SaveShared::Created;
using SaveShared::Failure;
using SaveShared::Success;

// Every system call of a save, in one table; the test hook sits in front of each entry.
struct SystemCalls {
    char* (*realpath)(const char*, char*);
    int (*openat)(int, const char*, int, ...);
    ssize_t (*pread)(int, void*, size_t, off_t);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*pwrite)(int, const void*, size_t, off_t);
    int (*fsync)(int);
    int (*close)(int);
    int (*fstat)(int, struct stat*);
    int (*fstatat)(int, const char*, struct stat*, int);
    int (*faccessat)(int, const char*, int, int);
    int (*fchown)(int, uid_t, gid_t);
    int (*fchmod)(int, mode_t);
    ssize_t (*flistxattr)(int, char*, size_t);
    ssize_t (*fgetxattr)(int, const char*, void*, size_t);
    int (*fsetxattr)(int, const char*, const void*, size_t, int);
    int (*renameat)(int, const char*, int, const char*);
    int (*renameat2)(int, const char*, int, const char*, unsigned int);
    int (*unlinkat)(int, const char*, int);
    int (*ftruncate)(int, off_t);
    int (*posix_fallocate)(int, off_t, off_t);
    ssize_t (*getrandom)(void*, size_t, unsigned int);
};

const SystemCalls Os = {
    ::realpath,  ::openat,   ::pread,     ::write,    ::pwrite,    ::fsync,           ::close,
    ::fstat,     ::fstatat,  ::faccessat, ::fchown,   ::fchmod,    ::flistxattr,      ::fgetxattr,
    ::fsetxattr, ::renameat, ::renameat2, ::unlinkat, ::ftruncate, ::posix_fallocate, ::getrandom,
};

SaveCallInfo Describe(SaveCall call, const char* function, const std::string& path,
                      const char* otherPath = "", int64_t size = 0) {
    return {call, function, path.c_str(), otherPath, "", size};
}

// Tells the hook how a call went, keeping errno.
void TellHook(const SaveCallInfo& info, bool succeeded) {
    int error = errno;
    SaveShared::TellHook(info, succeeded, error);
    errno = error;
}

// Runs `call` unless the hook fails it; every call returns a negative value on failure, with errno set.
// With `runAnyway` a failing hook still lets the call run and only replaces its result.
template <typename Call>
auto Gate(const SaveCallInfo& info, Call call, bool runAnyway = false) -> decltype(call()) {
    SaveCallFault fault = AskHook(info);
    decltype(call()) result = -1;
    if (!fault.Error || runAnyway)
        result = call();
    if (fault.Error) {
        result = -1;
        errno = fault.Error;
    }
    TellHook(info, result >= 0);
    return result;
}

// An open descriptor with the name the hook knows it by, closed once (RAII).
struct Fd {
    int Value = -1;
    std::string Name;

    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }

    bool IsOpen() const { return Value >= 0; }
    // Closes through the table; false when close reports an error. The descriptor is gone either way, as
    // Linux releases it even when close fails, so a hook's failure is reported after the real close.
    bool Close() {
        if (Value < 0)
            return true;
        int fd = Value;
        Value = -1;
        return Gate(
                   Describe(SaveCall::Close, "close", Name), [&] { return Os.close(fd); }, true) == 0;
    }
};

bool OpenAt(Fd& fd, int dir, const std::string& name, int flags, mode_t mode = 0) {
    fd.Name = name;
    fd.Value = Gate(Describe(SaveCall::Open, "openat", name),
                    [&] { return Os.openat(dir, name.c_str(), flags | O_CLOEXEC, mode); });
    return fd.IsOpen();
}

bool ResolvePath(const std::string& path, std::string& resolved) {
    return Gate(Describe(SaveCall::ResolvePath, "realpath", path), [&] {
               char* result = Os.realpath(path.c_str(), nullptr);
               if (!result)
                   return -1;
               resolved = result;
               std::free(result);
               return 0;
           }) == 0;
}

bool StatAt(int dir, const std::string& name, struct stat& st) {
    return Gate(Describe(SaveCall::Stat, "fstatat", name),
                [&] { return Os.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0;
}

bool Stat(const Fd& fd, struct stat& st) {
    return Gate(Describe(SaveCall::Stat, "fstat", fd.Name), [&] { return Os.fstat(fd.Value, &st); }) == 0;
}

bool Sync(const Fd& fd) {
    return Gate(Describe(SaveCall::Sync, "fsync", fd.Name), [&] { return Os.fsync(fd.Value); }) == 0;
}

bool Truncate(const Fd& fd, int64_t size) {
    return Gate(Describe(SaveCall::Truncate, "ftruncate", fd.Name),
                [&] { return Os.ftruncate(fd.Value, static_cast<off_t>(size)); }) == 0;
}

bool DeleteAt(int dir, const std::string& name) {
    return Gate(Describe(SaveCall::Delete, "unlinkat", name),
                [&] { return Os.unlinkat(dir, name.c_str(), 0); }) == 0;
}

// One write of up to `size` bytes at `offset` (or at the file position when offset < 0). A hook's short
// write really writes the bytes it reports.
ssize_t WriteOnce(const Fd& fd, const char* data, size_t size, int64_t offset) {
    SaveCallInfo info =
        Describe(SaveCall::Write, offset < 0 ? "write" : "pwrite", fd.Name, "", static_cast<int64_t>(size));
    SaveCallFault fault = AskHook(info);
    if (!fault.Error && fault.WriteOnly >= 0 && static_cast<size_t>(fault.WriteOnly) < size)
        size = static_cast<size_t>(fault.WriteOnly);
    ssize_t written = -1;
    if (fault.Error)
        errno = fault.Error;
    else if (size == 0)
        written = 0;
    else if (offset < 0)
        written = Os.write(fd.Value, data, size);
    else
        written = Os.pwrite(fd.Value, data, size, static_cast<off_t>(offset));
    TellHook(info, written >= 0);
    return written;
}

// Writes all of `size` bytes: a short write continues, EINTR retries, a write of 0 is an error.
bool WriteAll(const Fd& fd, const void* data, int64_t size, int64_t offset, int& error) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = WriteOnce(fd, bytes, static_cast<size_t>(size), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return false;
        }
        bytes += written;
        size -= written;
        if (offset >= 0)
            offset += written;
    }
    return true;
}

// The new content, written piece by piece at `offset` (or the file position when negative).
bool WritePieces(const Fd& fd, const ByteRange* pieces, int count, int64_t offset, int& error) {
    for (int i = 0; i < count; ++i) {
        if (!WriteAll(fd, pieces[i].Data, pieces[i].Size, offset, error))
            return false;
        if (offset >= 0)
            offset += pieces[i].Size;
    }
    return true;
}

bool ReadAll(const Fd& fd, std::vector<char>& bytes, int& error) {
    bytes.clear();
    char chunk[8192];
    for (;;) {
        int64_t offset = static_cast<int64_t>(bytes.size());
        ssize_t got = Gate(Describe(SaveCall::Read, "pread", fd.Name), [&] {
            return Os.pread(fd.Value, chunk, sizeof chunk, static_cast<off_t>(offset));
        });
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// The name of a file of ours beside `base`: ".<base>.<16 hex><suffix>", the base part shortened so the
// whole fits a file name.
bool MakeName(const std::string& base, const char* suffix, std::string& name, int& error) {
    SaveShared::RandomBytes random;
    ssize_t got = Gate(Describe(SaveCall::Random, "getrandom", base), [&] {
        ssize_t n = Os.getrandom(random, sizeof random, 0);
        if (n >= 0 && n != static_cast<ssize_t>(sizeof random)) {
            errno = EIO;
            return static_cast<ssize_t>(-1);
        }
        return n;
    });
    if (got < 0) {
        error = errno;
        return false;
    }
    name = SaveShared::OwnFileName(".", base, suffix, random, NAME_MAX);
    return true;
}

// While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it before the signal takes its
// usual course; one the process ignores stays ignored. The handler uses only what it may: unlinkat, sigaction
// and raise.
const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction PreviousActions[3];
int SignalFolder = -1;
char SignalName[NAME_MAX + 1];
volatile sig_atomic_t SignalArmed = 0;

void RemoveOnSignal(int signal) {
    if (SignalArmed)
        unlinkat(SignalFolder, SignalName, 0);
    SignalArmed = 0;
    for (int i = 0; i < 3; ++i)
        if (CleanupSignals[i] == signal)
            sigaction(signal, &PreviousActions[i], nullptr);
    raise(signal);
}

void ArmSignalCleanup(int folder, const std::string& name) {
    SignalFolder = folder;
    std::snprintf(SignalName, sizeof SignalName, "%s", name.c_str());
    struct sigaction action = {};
    action.sa_handler = RemoveOnSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(CleanupSignals[i], nullptr, &PreviousActions[i]);
        // A signal the process ignores (a run under nohup) must neither end it nor fail the save.
        const bool ignored =
            !(PreviousActions[i].sa_flags & SA_SIGINFO) && PreviousActions[i].sa_handler == SIG_IGN;
        if (!ignored)
            sigaction(CleanupSignals[i], &action, nullptr);
    }
    SignalArmed = 1;
}

void DisarmSignalCleanup() {
    SignalArmed = 0;
    for (int i = 0; i < 3; ++i)
        sigaction(CleanupSignals[i], &PreviousActions[i], nullptr);
}

// The temporary file: created exclusively beside the target, removed by every exit that does not
// rename it.
struct TempFile {
    int Folder = -1;
    Fd File;
    bool Exists = false;

    ~TempFile() { Remove(); }

    void Remove() {
        File.Close();
        if (Exists)
            DeleteAt(Folder, File.Name);
        Gone();
    }
    void Gone() {
        if (!Exists)
            return;
        Exists = false;
        DisarmSignalCleanup();
    }
};

// Creates the temporary file; Denied when the folder refuses new files (the in-place path may help).
Created CreateTemp(TempFile& temp, int folder, const std::string& base, SaveResult& failure) {
    temp.Folder = folder;
    return SaveShared::CreateUnderFreshName(
        [&](std::string& name, int& error) { return MakeName(base, ".tmp", name, error); },
        [&](const std::string& name, int& error) {
            if (!OpenAt(temp.File, folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {
                error = errno;
                return false;
            }
            ArmSignalCleanup(folder, name);
            temp.Exists = true;
            return true;
        },
        EEXIST, EACCES, failure);
}

enum class Step { Done, Failed, InPlace };

bool IsCopiedAttribute(const char* name) {
    return std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "security.", 9) == 0 ||
           std::strncmp(name, "user.", 5) == 0;
}

bool Unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA;
}

// Asks a size-query call for its size, then fills `out`; retries when the value grew in between.
template <typename Call> ssize_t QueryInto(std::vector<char>& out, Call call) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = call(nullptr, 0);
        if (size <= 0)
            return size;
        out.resize(static_cast<size_t>(size));
        ssize_t got = call(out.data(), out.size());
        if (got >= 0 || errno != ERANGE) {
            if (got >= 0)
                out.resize(static_cast<size_t>(got));
            return got;
        }
    }
    errno = ERANGE;
    return -1;
}

// Copies the ACL, the security labels and the user attributes of the original to the temporary file.
Step CopyAttributes(const Fd& original, const Fd& temp, SaveResult& failure) {
    std::vector<char> names;
    ssize_t listed = QueryInto(names, [&](char* out, size_t size) {
        return Gate(Describe(SaveCall::ListAttributes, "flistxattr", original.Name),
                    [&] { return Os.flistxattr(original.Value, out, size); });
    });
    if (listed < 0 && Unsupported(errno))
        return Step::Done;
    if (listed < 0) {
        failure = Failure("list attributes", errno);
        return errno == EPERM || errno == EACCES ? Step::InPlace : Step::Failed;
    }
    for (size_t at = 0; at < static_cast<size_t>(listed); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!IsCopiedAttribute(name))
            continue;
        std::vector<char> value;
        ssize_t size = QueryInto(value, [&](char* out, size_t room) {
            return Gate(Describe(SaveCall::GetAttribute, "fgetxattr", original.Name, name),
                        [&] { return Os.fgetxattr(original.Value, name, out, room); });
        });
        if (size < 0 && Unsupported(errno))
            continue;
        if (size < 0) {
            failure = Failure("read attribute", errno);
            return errno == EPERM || errno == EACCES ? Step::InPlace : Step::Failed;
        }
        if (Gate(Describe(SaveCall::SetAttribute, "fsetxattr", temp.Name, name), [&] {
                return Os.fsetxattr(temp.Value, name, value.data(), static_cast<size_t>(size), 0);
            }) == 0)
            continue;
        // An attribute the original has but the new file cannot take would be lost by the rename; the
        // in-place rewrite keeps it.
        failure = Failure("copy attribute", errno);
        return errno == EPERM || errno == EACCES || Unsupported(errno) ? Step::InPlace : Step::Failed;
    }
    return Step::Done;
}

// Gives the temporary file the original's owner, attributes and mode, in that order: chown clears the
// set-id bits, so the mode comes last. A rename must not change who owns the file, so a refused chown
// sends the save to the in-place path.
Step CopyMetadata(const struct stat& target, const Fd& original, const Fd& temp, SaveResult& failure) {
    struct stat own;
    if (!Stat(temp, own)) {
        failure = Failure("stat temporary file", errno);
        return Step::Failed;
    }
    if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) {
        if (Gate(Describe(SaveCall::ChangeOwner, "fchown", temp.Name),
                 [&] { return Os.fchown(temp.Value, target.st_uid, target.st_gid); }) != 0) {
            failure = Failure("copy owner", errno);
            return errno == EPERM ? Step::InPlace : Step::Failed;
        }
    }
    Step attributes = CopyAttributes(original, temp, failure);
    if (attributes != Step::Done)
        return attributes;
    if (Gate(Describe(SaveCall::ChangeMode, "fchmod", temp.Name),
             [&] { return Os.fchmod(temp.Value, target.st_mode & 07777); }) != 0) {
        failure = Failure("copy mode", errno);
        return Step::Failed;
    }
    return Step::Done;
}

// Writes, flushes and closes the temporary file; any failure leaves it to the caller to remove.
bool FinishTemp(TempFile& temp, SaveResult& failure) {
    if (!Sync(temp.File)) {
        failure = Failure("flush temporary file", errno);
        return false;
    }
    if (!temp.File.Close()) {
        failure = Failure("close temporary file", errno);
        return false;
    }
    return true;
}

bool RenameAt(int folder, const std::string& from, const std::string& to, bool noReplace) {
    if (noReplace) {
        int result = Gate(Describe(SaveCall::Rename, "renameat2", from, to.c_str()), [&] {
            return Os.renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
        });
        if (result == 0 || (errno != EINVAL && errno != ENOSYS))
            return result == 0;
    }
    return Gate(Describe(SaveCall::Rename, "renameat", from, to.c_str()),
                [&] { return Os.renameat(folder, from.c_str(), folder, to.c_str()); }) == 0;
}

// After the new name is in place, a failed flush of the folder is only a warning.
SaveResult SyncFolderAfterRename(const Fd& folder) {
    SaveResult result = Success();
    if (!Sync(folder)) {
        result.Stage = "flush folder";
        result.SystemError = errno;
    }
    return result;
}

// What a save works on: the resolved target inside its open folder.
struct Target {
    std::string Folder;
    std::string Base;
    Fd FolderFd;
    struct stat Stat = {};
};

// A copy of the old bytes for the in-place path, beside the file or else in the temporary folder.
struct RecoveryCopy {
    int Folder = AT_FDCWD;
    std::string Name;
    std::string Path;
    bool Exists = false;

    void Remove() {
        if (Exists)
            DeleteAt(Folder, Name);
        Exists = false;
    }
};

bool WriteRecoveryCopy(RecoveryCopy& copy, int folder, const std::string& name, const std::string& path,
                       const std::vector<char>& old) {
    Fd fd;
    if (!OpenAt(fd, folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600))
        return false;
    int error = 0;
    bool written =
        WriteAll(fd, old.data(), static_cast<int64_t>(old.size()), -1, error) && Sync(fd) && fd.Close();
    fd.Close();
    if (written) {
        copy = {folder, name, path, true};
        return true;
    }
    DeleteAt(folder, name);
    return false;
}

void MakeRecoveryCopy(RecoveryCopy& copy, const Target& target, const std::vector<char>& old) {
    std::string name;
    int error = 0;
    if (!MakeName(target.Base, ".orig", name, error))
        return;
    if (WriteRecoveryCopy(copy, target.FolderFd.Value, name, target.Folder + "/" + name, old))
        return;
    const char* temp = std::getenv("TMPDIR");
    std::string path = std::string(temp && *temp ? temp : "/tmp") + "/" + name;
    WriteRecoveryCopy(copy, AT_FDCWD, path, path, old);
}

// Makes room for the new size before any old byte is touched; unsupported reservation appends zeros.
bool Reserve(const Fd& fd, int64_t oldSize, int64_t newSize, int& error) {
    int result = Gate(Describe(SaveCall::Reserve, "posix_fallocate", fd.Name), [&] {
        int code =
            Os.posix_fallocate(fd.Value, static_cast<off_t>(oldSize), static_cast<off_t>(newSize - oldSize));
        errno = code;
        return code == 0 ? 0 : -1;
    });
    if (result == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != EINVAL) {
        error = errno;
        return false;
    }
    static const char zeros[8192] = {};
    for (int64_t at = oldSize; at < newSize; at += sizeof zeros) {
        int64_t size = newSize - at < static_cast<int64_t>(sizeof zeros) ? newSize - at : sizeof zeros;
        if (!WriteAll(fd, zeros, size, at, error))
            return false;
    }
    return true;
}

bool Restore(const Fd& fd, const std::vector<char>& old) {
    int error = 0;
    return WriteAll(fd, old.data(), static_cast<int64_t>(old.size()), 0, error) &&
           Truncate(fd, static_cast<int64_t>(old.size())) && Sync(fd);
}

// Rewrites the target in place, for folders that do not let a new file take its name. The same inode
// keeps owner, mode, ACL, labels and links. Space is reserved first, so a full disk never touches an
// old byte; a later failure writes the old bytes back.
SaveResult RewriteInPlace(Target& target, const ByteRange* pieces, int count, int64_t newSize) {
    Fd fd;
    if (!OpenAt(fd, target.FolderFd.Value, target.Base, O_RDWR | O_NOFOLLOW))
        return Failure("open for rewrite", errno);
    struct stat st;
    if (!Stat(fd, st))
        return Failure("stat for rewrite", errno);
    if (st.st_dev != target.Stat.st_dev || st.st_ino != target.Stat.st_ino)
        return Failure("target replaced meanwhile", 0);
    std::vector<char> old;
    int error = 0;
    if (!ReadAll(fd, old, error))
        return Failure("read old content", error);
    if (SaveShared::SameBytes(old, pieces, count))
        return Success();

    RecoveryCopy copy;
    MakeRecoveryCopy(copy, target, old);
    int64_t oldSize = static_cast<int64_t>(old.size());
    auto dropCopy = [&] { copy.Remove(); };
    if (newSize > oldSize && !Reserve(fd, oldSize, newSize, error))
        return SaveShared::AfterFailedRewrite(
            Failure("reserve space", error), [&] { return Truncate(fd, oldSize) && Sync(fd); }, dropCopy,
            copy.Path);

    const char* stage = nullptr;
    if (!WritePieces(fd, pieces, count, 0, error))
        stage = "rewrite";
    else if (newSize < oldSize && !Truncate(fd, newSize))
        stage = "cut to new size";
    else if (!Sync(fd))
        stage = "flush rewrite";
    if (stage && !error)
        error = errno;
    if (!stage) {
        copy.Remove();
        return Success();
    }
    return SaveShared::AfterFailedRewrite(
        Failure(stage, error), [&] { return Restore(fd, old); }, dropCopy, copy.Path);
}

// Splits an absolute resolved path into its folder and last name.
void SplitResolved(const std::string& resolved, std::string& folder, std::string& base) {
    size_t slash = resolved.rfind('/');
    folder = slash == 0 ? "/" : resolved.substr(0, slash);
    base = resolved.substr(slash + 1);
}

// A file that does not exist yet: a temporary file that takes the name only if it is still free.
SaveResult CreateNew(Target& target, const ByteRange* pieces, int count) {
    TempFile temp;
    SaveResult failure;
    if (CreateTemp(temp, target.FolderFd.Value, target.Base, failure) != Created::Yes)
        return failure;
    int error = 0;
    if (!WritePieces(temp.File, pieces, count, -1, error))
        return Failure("write temporary file", error);
    if (Gate(Describe(SaveCall::ChangeMode, "fchmod", temp.File.Name),
             [&] { return Os.fchmod(temp.File.Value, 0644); }) != 0)
        return Failure("set mode", errno);
    if (!FinishTemp(temp, failure))
        return failure;
    if (!RenameAt(target.FolderFd.Value, temp.File.Name, target.Base, true))
        return Failure("rename", errno);
    temp.Gone();
    return SyncFolderAfterRename(target.FolderFd);
}

// The usual way: a complete, flushed copy with the old metadata takes the target's name in one step.
SaveResult ReplaceExisting(Target& target, const ByteRange* pieces, int count, int64_t newSize) {
    Fd original;
    if (!OpenAt(original, target.FolderFd.Value, target.Base, O_RDONLY | O_NOFOLLOW))
        return Failure("open target", errno);
    TempFile temp;
    SaveResult failure;
    switch (CreateTemp(temp, target.FolderFd.Value, target.Base, failure)) {
    case Created::Yes:
        break;
    case Created::Denied:
        return RewriteInPlace(target, pieces, count, newSize);
    case Created::Failed:
        return failure;
    }
    int error = 0;
    if (!WritePieces(temp.File, pieces, count, -1, error))
        return Failure("write temporary file", error);
    switch (CopyMetadata(target.Stat, original, temp.File, failure)) {
    case Step::Done:
        break;
    case Step::InPlace:
        temp.Remove();
        return RewriteInPlace(target, pieces, count, newSize);
    case Step::Failed:
        return failure;
    }
    if (!FinishTemp(temp, failure))
        return failure;

    // Never overwrite a version we did not read: another writer may have replaced the file meanwhile.
    struct stat now;
    if (!StatAt(target.FolderFd.Value, target.Base, now))
        return Failure("stat target again", errno);
    if (now.st_dev != target.Stat.st_dev || now.st_ino != target.Stat.st_ino)
        return Failure("target replaced meanwhile", 0);

    if (!RenameAt(target.FolderFd.Value, temp.File.Name, target.Base, false)) {
        int renameError = errno;
        temp.Remove();
        if (renameError == EBUSY || renameError == EXDEV)
            return RewriteInPlace(target, pieces, count, newSize);
        return Failure("rename", renameError);
    }
    temp.Gone();
    return SyncFolderAfterRename(target.FolderFd);
}

bool OpenFolder(Target& target) {
    return OpenAt(target.FolderFd, AT_FDCWD, target.Folder, O_RDONLY | O_DIRECTORY);
}

// The folder and name of a path whose last component does not exist; fails for a dangling link.
SaveResult ResolveMissing(const std::string& path, Target& target) {
    struct stat link;
    if (StatAt(AT_FDCWD, path, link))
        return Failure("resolve path", ENOENT);
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return Failure("resolve path", ENOENT);
    if (!ResolvePath(parent, target.Folder))
        return Failure("resolve folder", errno);
    target.Base = base;
    return Success();
}

} // namespace

SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount) {
    int64_t newSize = 0;
    if (!SaveShared::ValidArguments(path, pieces, pieceCount, newSize))
        return Failure("arguments", EINVAL);

    Target target;
    std::string resolved;
    if (!ResolvePath(path, resolved)) {
        if (errno != ENOENT)
            return Failure("resolve path", errno);
        SaveResult missing = ResolveMissing(path, target);
        if (missing.Status != SaveStatus::Ok)
            return missing;
        if (!OpenFolder(target))
            return Failure("open folder", errno);
        return CreateNew(target, pieces, pieceCount);
    }
    SplitResolved(resolved, target.Folder, target.Base);
    if (!OpenFolder(target))
        return Failure("open folder", errno);
    if (!StatAt(target.FolderFd.Value, target.Base, target.Stat))
        return Failure("stat target", errno);
    if (!S_ISREG(target.Stat.st_mode))
        return Failure("not a regular file", S_ISDIR(target.Stat.st_mode) ? EISDIR : EINVAL);
    // The write bits first: root passes faccessat even on a read-only file.
    if ((target.Stat.st_mode & 0222) == 0)
        return Failure("read-only file", EACCES);
    if (Gate(Describe(SaveCall::CheckAccess, "faccessat", target.Base),
             [&] { return Os.faccessat(target.FolderFd.Value, target.Base.c_str(), W_OK, AT_EACCESS); }) != 0)
        return Failure("not writable", errno);
    return ReplaceExisting(target, pieces, pieceCount, newSize);
}

} // namespace nxCore::Platform
