// The POSIX save's system calls: one table, each call behind the test gate, and the steps the shared half
// of a safe replacement builds on.
#include "core/platform/posix/ReplaceFileCalls.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nxCore::Platform::detail {

namespace {

// Every system call of a save, in one table.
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
    int (*fallocate)(int, int, off_t, off_t);
    ssize_t (*getrandom)(void*, size_t, unsigned int);
    int (*flock)(int, int);
    int (*kill)(pid_t, int);
    DIR* (*opendir)(const char*);
    struct dirent* (*readdir)(DIR*);
    int (*closedir)(DIR*);
};

const SystemCalls Os = {
    ::realpath,  ::openat,   ::pread,     ::write,    ::pwrite,    ::fsync,           ::close,
    ::fstat,     ::fstatat,  ::faccessat, ::fchown,   ::fchmod,    ::flistxattr,      ::fgetxattr,
    ::fsetxattr, ::renameat, ::renameat2, ::unlinkat, ::ftruncate, ::posix_fallocate, ::fallocate,
    ::getrandom, ::flock,    ::kill,      ::opendir,  ::readdir,   ::closedir,
};

int FolderOf(const Target& target) {
    return Posix::Descriptor(target.FolderHandle);
}

// Where recovery copies go when the target's folder takes none.
std::string TemporaryFolder() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

// When the process with id `pid` started, in clock ticks after the system's start (field 22 of
// /proc/<pid>/stat, after the command name in parentheses, which may hold blanks and parentheses itself).
bool StartOf(pid_t pid, uint64_t& started) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int file = Os.openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[1024];
    const ssize_t got = Os.pread(file, text, sizeof text - 1, 0);
    Os.close(file);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* field = std::strrchr(text, ')');
    // Fields 3 to 21 come before the start time.
    for (int skipped = 0; field && skipped < 20; ++skipped)
        field = std::strchr(field + 1, ' ');
    if (!field)
        return false;
    char* end = nullptr;
    started = std::strtoull(field + 1, &end, 10);
    return end != field + 1;
}

// A name of ours beside `base`: ".<base>.<pid>-<start>.<16 hex><suffix>", the base part shortened to fit
// a file name.
bool MakeName(const std::string& base, const char* suffix, std::string& name, int& error) {
    unsigned char random[8];
    if (!Gate({SaveCall::Random, "getrandom", base.c_str()}, [&] {
            const ssize_t got = Os.getrandom(random, sizeof random, 0);
            if (got >= 0 && got != static_cast<ssize_t>(sizeof random))
                errno = EIO;
            return got == static_cast<ssize_t>(sizeof random);
        })) {
        error = errno;
        return false;
    }
    name = OwnFileName(".", base, OwnProcess(), suffix, random, NAME_MAX);
    return true;
}

// Zeros written where a file system cannot reserve space, as the reservation would have filled it.
bool AppendZeros(const SaveHandle& file, int64_t from, int64_t to, int& error) {
    static const char zeros[8192] = {};
    for (int64_t at = from; at < to; at += sizeof zeros) {
        const int64_t size = to - at < static_cast<int64_t>(sizeof zeros) ? to - at : sizeof zeros;
        if (!WriteAll(file, zeros, size, at, error))
            return false;
    }
    return true;
}

} // namespace

const int InvalidArgumentError = EINVAL;
const int NotFoundError = ENOENT;
const int NameTakenError = EEXIST;
const int AccessDeniedError = EACCES;
const int ZeroWriteError = EIO;
const int LockBusyError = EWOULDBLOCK;

bool FolderRefusesNewFile(int error) {
    // EPERM: an immutable or append-only folder.
    return error == EACCES || error == EPERM;
}

int LastSystemError() {
    return errno;
}

void SetSystemError(int error) {
    errno = error;
}

namespace Posix {

int Descriptor(const SaveHandle& file) {
    return static_cast<int>(file.Value);
}

bool OpenAt(SaveHandle& file, int folder, const std::string& name, int flags, mode_t mode) {
    file.Name = name;
    int descriptor = -1;
    const bool opened = Gate({SaveCall::Open, "openat", name.c_str()}, [&] {
        descriptor = Os.openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
        return descriptor >= 0;
    });
    if (opened)
        file.Value = descriptor;
    return opened;
}

bool ResolvePath(const std::string& path, std::string& resolved) {
    return Gate({SaveCall::ResolvePath, "realpath", path.c_str()}, [&] {
        char* result = Os.realpath(path.c_str(), nullptr);
        if (!result)
            return false;
        resolved = result;
        std::free(result);
        return true;
    });
}

bool StatAt(int folder, const std::string& name, struct stat& status) {
    return Gate({SaveCall::Stat, "fstatat", name.c_str()},
                [&] { return Os.fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0; });
}

bool Stat(const SaveHandle& file, struct stat& status) {
    return Gate({SaveCall::Stat, "fstat", file.Name.c_str()},
                [&] { return Os.fstat(Descriptor(file), &status) == 0; });
}

bool CheckWriteAccess(int folder, const std::string& name) {
    return Gate({SaveCall::CheckAccess, "faccessat", name.c_str()},
                [&] { return Os.faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0; });
}

bool ChangeOwner(const SaveHandle& file, uid_t owner, gid_t group) {
    return Gate({SaveCall::ChangeOwner, "fchown", file.Name.c_str()},
                [&] { return Os.fchown(Descriptor(file), owner, group) == 0; });
}

bool ChangeMode(const SaveHandle& file, mode_t mode) {
    return Gate({SaveCall::ChangeMode, "fchmod", file.Name.c_str()},
                [&] { return Os.fchmod(Descriptor(file), mode) == 0; });
}

ssize_t ListAttributes(const SaveHandle& file, char* names, size_t size) {
    ssize_t listed = -1;
    Gate({SaveCall::ListAttributes, "flistxattr", file.Name.c_str()}, [&] {
        listed = Os.flistxattr(Descriptor(file), names, size);
        return listed >= 0;
    });
    return listed;
}

ssize_t GetAttribute(const SaveHandle& file, const char* name, void* value, size_t size) {
    ssize_t got = -1;
    Gate({SaveCall::GetAttribute, "fgetxattr", file.Name.c_str(), name}, [&] {
        got = Os.fgetxattr(Descriptor(file), name, value, size);
        return got >= 0;
    });
    return got;
}

bool SetAttribute(const SaveHandle& file, const char* name, const void* value, size_t size) {
    return Gate({SaveCall::SetAttribute, "fsetxattr", file.Name.c_str(), name},
                [&] { return Os.fsetxattr(Descriptor(file), name, value, size, 0) == 0; });
}

bool RenameAt(int folder, const std::string& from, const std::string& to, bool noReplace) {
    if (noReplace) {
        const bool renamed = Gate({SaveCall::Rename, "renameat2", from.c_str(), to.c_str()}, [&] {
            return Os.renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0;
        });
        // Without renameat2 (an old kernel, a file system that lacks the flag) a plain rename follows. It
        // replaces a file that took the name since the save found it free: for a new target that window
        // stays open there; for our own random names it does not matter.
        if (renamed || (errno != EINVAL && errno != ENOSYS))
            return renamed;
    }
    return Gate({SaveCall::Rename, "renameat", from.c_str(), to.c_str()},
                [&] { return Os.renameat(folder, from.c_str(), folder, to.c_str()) == 0; });
}

FileState StateOf(const struct stat& status) {
    FileState state;
    state.Volume = static_cast<uint64_t>(status.st_dev);
    state.Index = static_cast<uint64_t>(status.st_ino);
    state.ReadOnly = (status.st_mode & 0222) == 0;
    state.Links = static_cast<uint32_t>(status.st_nlink);
    state.Owner = status.st_uid;
    state.Group = status.st_gid;
    state.Mode = status.st_mode & 07777;
    return state;
}

} // namespace Posix

bool CloseSaveHandle(FileHandle handle, const std::string& name) {
    // Linux releases the descriptor even when close fails, so a hook's failure comes after the real close.
    return Gate(
        {SaveCall::Close, "close", name.c_str()}, [&] { return Os.close(static_cast<int>(handle)) == 0; },
        true);
}

bool OpenForRewrite(const Target& target, SaveHandle& file) {
    return Posix::OpenAt(file, FolderOf(target), target.Base, O_RDWR | O_NOFOLLOW);
}

bool Identify(const SaveHandle& file, FileState& state) {
    struct stat status;
    if (!Posix::Stat(file, status))
        return false;
    state = Posix::StateOf(status);
    return true;
}

bool Stamp(const SaveHandle& file, FileStamp& stamp) {
    return Gate({SaveCall::Stat, "fstat", file.Name.c_str()},
                [&] { return GetFileStamp(file.Value, stamp); });
}

bool OpenForLock(const Target& target, SaveHandle& file) {
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
    return Posix::OpenAt(file, FolderOf(target), target.Base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

bool TryLock(const SaveHandle& file) {
    // flock belongs to the open file, so the descriptors this process opens and closes on the same file
    // meanwhile do not drop it (as they would an fcntl lock), and the system drops it when the process dies.
    return Gate({SaveCall::Lock, "flock", file.Name.c_str()},
                [&] { return Os.flock(Posix::Descriptor(file), LOCK_EX | LOCK_NB) == 0; });
}

void Unlock(SaveHandle& file) {
    // Closing the descriptor gives the lock up.
    file.Close();
}

void Pause(int milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

int64_t ReadAt(const SaveHandle& file, int64_t offset, char* destination, int64_t size) {
    ssize_t got = -1;
    const bool read = Gate({SaveCall::Read, "pread", file.Name.c_str()}, [&] {
        do
            got = Os.pread(Posix::Descriptor(file), destination, static_cast<size_t>(size),
                           static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got >= 0;
    });
    return read ? got : -1;
}

int64_t WriteAt(const SaveHandle& file, int64_t offset, const char* data, int64_t size) {
    SaveCallInfo info{SaveCall::Write, offset < 0 ? "write" : "pwrite", file.Name.c_str()};
    info.Size = size;
    return GateWrite(info, [&](int64_t count) -> int64_t {
        const int descriptor = Posix::Descriptor(file);
        ssize_t written;
        do
            written = offset < 0 ? Os.write(descriptor, data, static_cast<size_t>(count))
                                 : Os.pwrite(descriptor, data, static_cast<size_t>(count),
                                             static_cast<off_t>(offset));
        while (written < 0 && errno == EINTR);
        return written;
    });
}

bool Reserve(const SaveHandle& file, int64_t oldSize, int64_t newSize, int& error) {
    // Linux reserves the room past the end without moving the end, so that a reader meanwhile sees the old
    // bytes, and not the old bytes followed by zeros, which it would take for a file that is no text.
    if (Gate({SaveCall::Reserve, "fallocate", file.Name.c_str()}, [&] {
            return Os.fallocate(Posix::Descriptor(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(oldSize),
                                static_cast<off_t>(newSize - oldSize)) == 0;
        }))
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        error = errno;
        return false;
    }
    // Elsewhere the room comes with a longer file, as the writes would make it.
    if (Gate({SaveCall::Reserve, "posix_fallocate", file.Name.c_str()}, [&] {
            // posix_fallocate returns its error instead of setting errno.
            errno = Os.posix_fallocate(Posix::Descriptor(file), static_cast<off_t>(oldSize),
                                       static_cast<off_t>(newSize - oldSize));
            return errno == 0;
        }))
        return true;
    if (errno != EOPNOTSUPP && errno != EINVAL) {
        error = errno;
        return false;
    }
    return AppendZeros(file, oldSize, newSize, error);
}

bool SetSize(const SaveHandle& file, int64_t size) {
    return Gate({SaveCall::Truncate, "ftruncate", file.Name.c_str()},
                [&] { return Os.ftruncate(Posix::Descriptor(file), static_cast<off_t>(size)) == 0; });
}

bool Flush(const SaveHandle& file) {
    return Gate({SaveCall::Sync, "fsync", file.Name.c_str()},
                [&] { return Os.fsync(Posix::Descriptor(file)) == 0; });
}

bool NameOwnFile(const Target& target, OwnFileFolder folder, const char* suffix, std::string& name,
                 int& error) {
    if (!MakeName(target.Base, suffix, name, error))
        return false;
    if (folder == OwnFileFolder::Temporary)
        name = TemporaryFolder() + "/" + name;
    return true;
}

bool CreateOwnFile(const Target& target, const std::string& name, SaveHandle& file) {
    // A full path (a file in the temporary folder) is taken as it is; openat ignores the folder then.
    return Posix::OpenAt(file, FolderOf(target), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

bool RenameOwnFile(const Target& target, const std::string& from, const std::string& to) {
    return Posix::RenameAt(FolderOf(target), from, to, true);
}

bool DeleteOwnFile(const Target& target, const std::string& name) {
    return Gate({SaveCall::Delete, "unlinkat", name.c_str()},
                [&] { return Os.unlinkat(FolderOf(target), name.c_str(), 0) == 0; });
}

ProcessTag OwnProcess() {
    // Read once per process (again in a child after fork), outside the gate: without /proc the start is 0,
    // and a later run then takes only an id no process has as a sign that this one ended.
    static ProcessTag own;
    const uint64_t id = static_cast<uint64_t>(getpid());
    if (own.Id != id) {
        own.Id = id;
        if (!StartOf(getpid(), own.Started))
            own.Started = 0;
    }
    return own;
}

// A folder shared with another pid namespace (containers sharing a volume) may hold files of a process this
// one cannot see, which then counts as ended. Removing such a file fails that save (its rename finds no
// temporary file) and leaves the old file whole; recovery copies are never removed.
bool ProcessEnded(const ProcessTag& process) {
    bool ended = false;
    Gate({SaveCall::ProcessState, "kill", ""}, [&] {
        const pid_t pid = static_cast<pid_t>(process.Id);
        if (process.Id == 0 || static_cast<uint64_t>(pid) != process.Id || pid <= 0) {
            errno = EINVAL;
            return false;
        }
        if (Os.kill(pid, 0) != 0 && errno == ESRCH) {
            ended = true;
            return true;
        }
        // The id is in use: by the same process, or by one that got it later and so started later.
        uint64_t started = 0;
        ended = process.Started != 0 && StartOf(pid, started) && started != process.Started;
        return true;
    });
    return ended;
}

bool FindOwnFiles(const Target& target, OwnFileFolder folder, std::vector<OwnFile>& found) {
    const std::string where = folder == OwnFileFolder::Beside ? target.Folder : TemporaryFolder();
    std::vector<std::string> names;
    if (!Gate({SaveCall::ListFolder, "readdir", where.c_str()}, [&] {
            DIR* listing = Os.opendir(where.c_str());
            if (!listing)
                return false;
            errno = 0;
            for (const struct dirent* entry = Os.readdir(listing); entry; entry = Os.readdir(listing))
                names.push_back(entry->d_name);
            const int error = errno;
            Os.closedir(listing);
            errno = error;
            return error == 0;
        }))
        return false;
    for (const std::string& name : names) {
        OwnFile file;
        if (!ParseOwnFileName(name, ".", target.Base, NAME_MAX, file))
            continue;
        if (folder == OwnFileFolder::Temporary)
            file.Name = where + "/" + name;
        found.push_back(file);
    }
    return true;
}

std::string FullPathOf(const Target& target, const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return name;
    const bool endsInSlash = !target.Folder.empty() && target.Folder.back() == '/';
    return target.Folder + (endsInSlash ? "" : "/") + name;
}

} // namespace nxCore::Platform::detail
