// The POSIX save's system calls: one table, each call behind the test gate, and the steps the shared half
// of a safe replacement builds on.
#include "core/platform/posix/ReplaceFileCalls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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
    ssize_t (*getrandom)(void*, size_t, unsigned int);
};

const SystemCalls Os = {
    ::realpath,  ::openat,   ::pread,     ::write,    ::pwrite,    ::fsync,           ::close,
    ::fstat,     ::fstatat,  ::faccessat, ::fchown,   ::fchmod,    ::flistxattr,      ::fgetxattr,
    ::fsetxattr, ::renameat, ::renameat2, ::unlinkat, ::ftruncate, ::posix_fallocate, ::getrandom,
};

int FolderOf(const Target& target) {
    return Posix::Descriptor(target.FolderHandle);
}

// A name of ours beside `base`: ".<base>.<16 hex><suffix>", the base part shortened to fit a file name.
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
    name = OwnFileName(".", base, suffix, random, NAME_MAX);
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
const int NameTakenError = EEXIST;
const int AccessDeniedError = EACCES;
const int ZeroWriteError = EIO;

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
        // Without renameat2 (an old kernel, a file system that lacks the flag) a plain rename follows the
        // check that the name is still free.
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
    if (folder == OwnFileFolder::Temporary) {
        const char* temporary = std::getenv("TMPDIR");
        name = std::string(temporary && *temporary ? temporary : "/tmp") + "/" + name;
    }
    return true;
}

bool CreateOwnFile(const Target& target, const std::string& name, SaveHandle& file) {
    // A full path (a file in the temporary folder) is taken as it is; openat ignores the folder then.
    return Posix::OpenAt(file, FolderOf(target), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

bool DeleteOwnFile(const Target& target, const std::string& name) {
    return Gate({SaveCall::Delete, "unlinkat", name.c_str()},
                [&] { return Os.unlinkat(FolderOf(target), name.c_str(), 0) == 0; });
}

std::string FullPathOf(const Target& target, const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return name;
    const bool endsInSlash = !target.Folder.empty() && target.Folder.back() == '/';
    return target.Folder + (endsInSlash ? "" : "/") + name;
}

} // namespace nxCore::Platform::detail
