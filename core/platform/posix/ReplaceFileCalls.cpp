// The POSIX save's system calls, each behind the test gate, and the steps the shared half of a safe
// replacement builds on: files of ours, the writers' lock, the lease that holds other processes off, and
// what tells a dead process from a live one.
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
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nxCore::Platform::detail {

namespace {

/// The most pieces one writev takes, and the most bytes a save asks of one write (Linux writes at most
/// about 2 GiB in one call and reports the rest as a short write).
constexpr int MostGatheredPieces = IOV_MAX;
constexpr int64_t LargestWrite = int64_t{1} << 30;

int FolderOf(const Target& target) {
    return Posix::Descriptor(target.FolderHandle);
}

// The system's temporary folder, in which the folder of ours for recovery copies lies.
std::string TemporaryFolder() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

// When the process with id `pid` started, in clock ticks after the system's start (field 22 of
// /proc/<pid>/stat, after the command name in parentheses, which may hold blanks and parentheses itself).
bool StartOf(pid_t pid, uint64_t& started) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[1024];
    const ssize_t got = ::pread(file, text, sizeof text - 1, 0);
    ::close(file);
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

// A lease makes the system send SIGIO to its holder when another process opens the file; the signal's
// default would end the process. The save needs no word of it: it looks with LeaseBroken where that
// matters, and the opener waits until the lease ends either way.
struct sigaction ActionBeforeLease;
int LeasesHeld = 0;

void IgnoreLeaseBreak(int) {}

void CatchLeaseBreaks() {
    if (LeasesHeld++ > 0)
        return;
    struct sigaction action = {};
    action.sa_handler = IgnoreLeaseBreak;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGIO, &action, &ActionBeforeLease);
}

void StopCatchingLeaseBreaks() {
    if (--LeasesHeld == 0)
        sigaction(SIGIO, &ActionBeforeLease, nullptr);
}

int LeaseTypeOf(HoldKind kind) {
    return kind == HoldKind::Rewrite ? F_WRLCK : F_RDLCK;
}

// What a lease's holder sees while it has one: the type it took; F_GETLEASE gives the type the lease is
// being broken to once another process waits.
int HeldLeaseType = F_UNLCK;

// Owned by this user and writable by nobody else.
bool OwnedByUserAlone(const struct stat& status) {
    return status.st_uid == geteuid() && (status.st_mode & 022) == 0;
}

// A folder that only this user can have made and changed: a real folder (the open did not follow a link),
// owned by this user and writable by nobody else.
bool IsOwnFolder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && OwnedByUserAlone(status);
}

bool MakeFolder(const SaveHandle& in, const std::string& name) {
    return Gate({SaveCall::MakeFolder, "mkdirat", name.c_str()},
                [&] { return ::mkdirat(Posix::Descriptor(in), name.c_str(), 0700) == 0 || errno == EEXIST; });
}

} // namespace

const int InvalidArgumentError = EINVAL;
const int NotFoundError = ENOENT;
const int NameTakenError = EEXIST;
const int AccessDeniedError = EACCES;
const int ZeroWriteError = EIO;
const int LockBusyError = EWOULDBLOCK;
// What a non-blocking open gives while another program holds a lease on the file.
const int InUseError = EWOULDBLOCK;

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

bool OpenAt(SaveHandle& file, int folder, const std::string& name, int flags, mode_t mode,
            const char* shown) {
    file.Shown = shown ? shown : name;
    int descriptor = -1;
    const bool opened = Gate({SaveCall::Open, "openat", file.Shown.c_str()}, [&] {
        descriptor = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
        return descriptor >= 0;
    });
    if (opened)
        file.Value = descriptor;
    return opened;
}

bool ResolvePath(const std::string& path, std::string& resolved) {
    return Gate({SaveCall::ResolvePath, "realpath", path.c_str()}, [&] {
        char* result = ::realpath(path.c_str(), nullptr);
        if (!result)
            return false;
        resolved = result;
        std::free(result);
        return true;
    });
}

bool StatAt(int folder, const std::string& name, struct stat& status, const char* shown) {
    return Gate({SaveCall::Stat, "fstatat", shown ? shown : name.c_str()},
                [&] { return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0; });
}

bool Stat(const SaveHandle& file, struct stat& status) {
    return Gate({SaveCall::Stat, "fstat", file.Shown.c_str()},
                [&] { return ::fstat(Descriptor(file), &status) == 0; });
}

bool CheckWriteAccess(int folder, const std::string& name) {
    return Gate({SaveCall::CheckAccess, "faccessat", name.c_str()},
                [&] { return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0; });
}

bool ChangeOwner(const SaveHandle& file, uid_t owner, gid_t group) {
    return Gate({SaveCall::ChangeOwner, "fchown", file.Shown.c_str()},
                [&] { return ::fchown(Descriptor(file), owner, group) == 0; });
}

bool ChangeMode(const SaveHandle& file, mode_t mode) {
    return Gate({SaveCall::ChangeMode, "fchmod", file.Shown.c_str()},
                [&] { return ::fchmod(Descriptor(file), mode) == 0; });
}

ssize_t ListAttributes(const SaveHandle& file, char* names, size_t size) {
    ssize_t listed = -1;
    Gate({SaveCall::ListAttributes, "flistxattr", file.Shown.c_str()}, [&] {
        listed = ::flistxattr(Descriptor(file), names, size);
        return listed >= 0;
    });
    return listed;
}

ssize_t GetAttribute(const SaveHandle& file, const char* name, void* value, size_t size) {
    ssize_t got = -1;
    Gate({SaveCall::GetAttribute, "fgetxattr", file.Shown.c_str(), name}, [&] {
        got = ::fgetxattr(Descriptor(file), name, value, size);
        return got >= 0;
    });
    return got;
}

bool SetAttribute(const SaveHandle& file, const char* name, const void* value, size_t size) {
    return Gate({SaveCall::SetAttribute, "fsetxattr", file.Shown.c_str(), name},
                [&] { return ::fsetxattr(Descriptor(file), name, value, size, 0) == 0; });
}

bool RenameAt(int folder, const std::string& from, const std::string& to, RenameRule rule,
              const char* shownFrom, const char* shownTo) {
    const char* fromName = shownFrom ? shownFrom : from.c_str();
    const char* toName = shownTo ? shownTo : to.c_str();
    if (rule != RenameRule::Replace) {
        const unsigned flags = rule == RenameRule::NeverReplace ? RENAME_NOREPLACE : RENAME_EXCHANGE;
        const bool renamed = Gate({SaveCall::Rename, "renameat2", fromName, toName}, [&] {
            return ::renameat2(folder, from.c_str(), folder, to.c_str(), flags) == 0;
        });
        // Without renameat2 (an old kernel, a file system that lacks the flag) the caller decides: a plain
        // rename follows for a new name, and the switch goes on without an exchange.
        if (renamed || (errno != EINVAL && errno != ENOSYS) || rule == RenameRule::Exchange)
            return renamed;
        // A plain rename replaces a file that took the name since the save found it free: for a new target
        // that window stays open there; for our own random names it does not matter.
    }
    return Gate({SaveCall::Rename, "renameat", fromName, toName},
                [&] { return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0; });
}

int FolderFor(const Target& target, const OwnName& own) {
    return Descriptor(own.Folder == OwnFileFolder::Temporary ? target.CopyFolder : target.FolderHandle);
}

std::string ShownAs(const Target& target, const OwnName& own) {
    return own.Folder == OwnFileFolder::Temporary ? target.CopyFolderPath + "/" + own.Name : own.Name;
}

FileAttributes AttributesOf(const struct stat& status) {
    FileAttributes attributes;
    attributes.Id.Volume = static_cast<uint64_t>(status.st_dev);
    attributes.Id.Index = static_cast<uint64_t>(status.st_ino);
    attributes.ReadOnly = (status.st_mode & 0222) == 0;
    attributes.Links = static_cast<uint32_t>(status.st_nlink);
    attributes.Owner = status.st_uid;
    attributes.Group = status.st_gid;
    attributes.Mode = status.st_mode & 07777;
    return attributes;
}

} // namespace Posix

bool CloseSaveHandle(FileHandle handle, const std::string& shown) {
    // Linux releases the descriptor even when close fails, so a hook's failure comes after the real close.
    return Gate(
        {SaveCall::Close, "close", shown.c_str()}, [&] { return ::close(static_cast<int>(handle)) == 0; },
        HookFailure::ReplacesResult);
}

bool Identify(const SaveHandle& file, FileAttributes& attributes) {
    struct stat status;
    if (!Posix::Stat(file, status))
        return false;
    attributes = Posix::AttributesOf(status);
    return true;
}

bool IdentifyOwnFile(const Target& target, const OwnName& own, FileAttributes& attributes) {
    struct stat status;
    if (!Posix::StatAt(Posix::FolderFor(target, own), own.Name, status, Posix::ShownAs(target, own).c_str()))
        return false;
    attributes = Posix::AttributesOf(status);
    return true;
}

bool Stamp(const SaveHandle& file, FileStamp& stamp) {
    return Gate({SaveCall::Stat, "fstat", file.Shown.c_str()},
                [&] { return GetFileStamp(file.Value, stamp); });
}

LockFileOpening OpenLockFile(const Target& target, SaveHandle& file) {
    // ".<name>.lock", the name shortened as the names of our other files are, to fit a file name.
    constexpr size_t Fixed = sizeof ".lock";
    std::string name = ".";
    name.append(target.Base, 0, NAME_MAX - Fixed).append(".lock");
    // Read and write, so that opening it asks for the right to write it, which only its maker has; never
    // through a link, and without waiting on a FIFO someone put in its place. On a read-only file system,
    // where nobody can change it, reading is enough.
    bool opened =
        Posix::OpenAt(file, FolderOf(target), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (!opened && errno == EROFS)
        opened = Posix::OpenAt(file, FolderOf(target), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat status;
    if (opened) {
        if (Posix::Stat(file, status) && S_ISREG(status.st_mode))
            return LockFileOpening::Opened;
        file.Close();
        errno = EINVAL;
        return LockFileOpening::Refused;
    }
    const int error = errno;
    const bool exists = Posix::StatAt(FolderOf(target), name, status) || errno == EACCES;
    errno = error;
    return exists ? LockFileOpening::Refused : LockFileOpening::CannotBeMade;
}

bool OpenTargetForLock(const Target& target, SaveHandle& file) {
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open. NFS makes flock of record
    // locks, and an exclusive one needs a descriptor open for writing.
    return Posix::OpenAt(file, FolderOf(target), target.Base, O_RDWR | O_NOFOLLOW | O_NONBLOCK) ||
           Posix::OpenAt(file, FolderOf(target), target.Base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

bool TryLock(const SaveHandle& file) {
    // flock belongs to the open file, so the descriptors this process opens and closes on the same file
    // meanwhile do not drop it (as they would an fcntl lock), and the system drops it when the process dies.
    return Gate({SaveCall::WritersLock, "flock", file.Shown.c_str()},
                [&] { return ::flock(Posix::Descriptor(file), LOCK_EX | LOCK_NB) == 0; });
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

bool OpenToHold(const Target& target, HoldKind kind, SaveHandle& file) {
    return Posix::OpenAt(file, FolderOf(target), target.Base,
                         (kind == HoldKind::Rewrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK);
}

// Linux's leases (fcntl F_SETLEASE), as the save uses them:
// - A read lease (for the switch) can be had on a descriptor opened for reading only, and only while no
//   descriptor of the file is open for writing anywhere, this process included; while it is held, every
//   other open of the file for writing, and every truncate, waits.
// - A write lease (for a rewrite in place) can be had on a descriptor opened for writing, and only while it
//   is the one open descriptor of the file anywhere; while it is held, every other open of the file waits,
//   for reading too, so that no reader sees a torn file and no writer interleaves its bytes with ours.
// - Either needs a regular file that the process owns, or the right to lease any file (CAP_LEASE, which
//   root has); file systems that cannot tell the server (NFS) refuse them, and so does a system with
//   /proc/sys/fs/leases-enable at 0. A rename or an unlink of the file does not wait.
// - An opener waits until the holder gives the lease up, or at most /proc/sys/fs/lease-break-time seconds
//   (45 by default), after which the system takes the lease away. The holder is sent SIGIO, and
//   F_GETLEASE then gives the type the lease is being broken to. A save holds its lease for the few
//   milliseconds of its check and switch.
// - The waiting open has already found its file: a writer that opened the old file before the switch writes
//   into it after the lease ends. LeaseBroken tells the save that one waits, so that it puts the old file
//   back instead.
LeaseState TryLease(const SaveHandle& file, HoldKind kind) {
    CatchLeaseBreaks();
    const int type = LeaseTypeOf(kind);
    if (Gate({SaveCall::Lease, "fcntl", file.Shown.c_str()},
             [&] { return ::fcntl(Posix::Descriptor(file), F_SETLEASE, type) == 0; })) {
        HeldLeaseType = type;
        return LeaseState::Held;
    }
    const int error = errno;
    StopCatchingLeaseBreaks();
    errno = error;
    return error == EAGAIN ? LeaseState::Busy : LeaseState::NotOffered;
}

bool LeaseBroken(const SaveHandle& file) {
    int type = HeldLeaseType;
    Gate({SaveCall::Lease, "fcntl", file.Shown.c_str()}, [&] {
        type = ::fcntl(Posix::Descriptor(file), F_GETLEASE);
        return type >= 0;
    });
    return type != HeldLeaseType;
}

void EndLease(const SaveHandle& file) {
    Gate({SaveCall::Lease, "fcntl", file.Shown.c_str()},
         [&] { return ::fcntl(Posix::Descriptor(file), F_SETLEASE, F_UNLCK) == 0; });
    HeldLeaseType = F_UNLCK;
    StopCatchingLeaseBreaks();
}

int64_t ReadAt(const SaveHandle& file, int64_t offset, char* destination, int64_t size) {
    ssize_t got = -1;
    const bool read = Gate({SaveCall::Read, "pread", file.Shown.c_str()}, [&] {
        do
            got = ::pread(Posix::Descriptor(file), destination, static_cast<size_t>(size),
                          static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got >= 0;
    });
    return read ? got : -1;
}

int64_t WriteAt(const SaveHandle& file, int64_t offset, const ByteRange* pieces, int count, int64_t skip) {
    struct iovec parts[MostGatheredPieces];
    int used = 0;
    int64_t total = 0;
    for (int i = 0; i < count && used < MostGatheredPieces && total < LargestWrite; ++i) {
        const int64_t left = pieces[i].Size - (i == 0 ? skip : 0);
        if (left == 0)
            continue;
        const int64_t size = left < LargestWrite - total ? left : LargestWrite - total;
        parts[used].iov_base =
            const_cast<char*>(static_cast<const char*>(pieces[i].Data) + (i == 0 ? skip : 0));
        parts[used].iov_len = static_cast<size_t>(size);
        ++used;
        total += size;
    }
    SaveCallInfo info{SaveCall::Write, offset < 0 ? "writev" : "pwritev", file.Shown.c_str()};
    info.Size = total;
    return GateWrite(info, [&](int64_t asked) -> int64_t {
        // A hook's short write: the pieces cut after `asked` bytes.
        int taken = 0;
        for (int64_t before = 0; taken < used; before += static_cast<int64_t>(parts[taken++].iov_len))
            if (before + static_cast<int64_t>(parts[taken].iov_len) >= asked) {
                parts[taken].iov_len = static_cast<size_t>(asked - before);
                ++taken;
                break;
            }
        const int descriptor = Posix::Descriptor(file);
        ssize_t written;
        do
            written = offset < 0 ? ::writev(descriptor, parts, taken)
                                 : ::pwritev(descriptor, parts, taken, static_cast<off_t>(offset));
        while (written < 0 && errno == EINTR);
        return written;
    });
}

Reservation Reserve(const SaveHandle& file, int64_t oldSize, int64_t newSize) {
    // Linux reserves the room past the end without moving the end, so that a reader meanwhile sees the old
    // bytes, and not the old bytes followed by zeros, which it would take for a file that is no text.
    if (Gate({SaveCall::Reserve, "fallocate", file.Shown.c_str()}, [&] {
            return ::fallocate(Posix::Descriptor(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(oldSize),
                               static_cast<off_t>(newSize - oldSize)) == 0;
        }))
        return Reservation::Reserved;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return Reservation::Failed;
    // Elsewhere the room comes with a longer file, as the writes would make it.
    if (Gate({SaveCall::Reserve, "posix_fallocate", file.Shown.c_str()}, [&] {
            // posix_fallocate returns its error instead of setting errno.
            errno = ::posix_fallocate(Posix::Descriptor(file), static_cast<off_t>(oldSize),
                                      static_cast<off_t>(newSize - oldSize));
            return errno == 0;
        }))
        return Reservation::Reserved;
    return errno == EOPNOTSUPP || errno == EINVAL ? Reservation::Unsupported : Reservation::Failed;
}

bool SetSize(const SaveHandle& file, int64_t size) {
    return Gate({SaveCall::Truncate, "ftruncate", file.Shown.c_str()},
                [&] { return ::ftruncate(Posix::Descriptor(file), static_cast<off_t>(size)) == 0; });
}

bool Flush(const SaveHandle& file) {
    return Gate({SaveCall::Sync, "fsync", file.Shown.c_str()},
                [&] { return ::fsync(Posix::Descriptor(file)) == 0; });
}

bool DrawRandom(unsigned char (&random)[8]) {
    return Gate({SaveCall::Random, "getrandom", ""}, [&] {
        const ssize_t got = ::getrandom(random, sizeof random, 0);
        if (got >= 0 && got != static_cast<ssize_t>(sizeof random))
            errno = EIO;
        return got == static_cast<ssize_t>(sizeof random);
    });
}

std::string CopyFolderName() {
    return "nxcore-copies-" + std::to_string(geteuid());
}

// The folder is opened without following a link and checked on the open descriptor, and every later name
// in it is resolved through that descriptor: another user can neither plant it nor swap it meanwhile.
bool OpenCopyFolder(const Target& target, CopyFolderUse use) {
    if (target.CopyFolder.IsOpen())
        return true;
    SaveHandle temporary;
    const std::string where = TemporaryFolder();
    const std::string name = CopyFolderName();
    if (!Posix::OpenAt(temporary, AT_FDCWD, where, O_RDONLY | O_DIRECTORY) ||
        (use == CopyFolderUse::Make && !MakeFolder(temporary, name)) ||
        !Posix::OpenAt(target.CopyFolder, Posix::Descriptor(temporary), name,
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW))
        return false;
    struct stat status;
    if (!Posix::Stat(target.CopyFolder, status))
        return false;
    if (!IsOwnFolder(status)) {
        target.CopyFolder.Close();
        errno = EPERM;
        return false;
    }
    target.CopyFolderPath = where + "/" + name;
    target.CopyFolder.Shown = target.CopyFolderPath;
    return true;
}

bool PlaceOf(const Target& target, OwnFileFolder folder, OwnFilePlace& place) {
    // In either folder a name of ours is hidden, and at most a file name long.
    if (folder == OwnFileFolder::Temporary && !target.CopyFolder.IsOpen()) {
        errno = ENOENT;
        return false;
    }
    place.Lead = ".";
    place.Limit = NAME_MAX;
    return true;
}

// Opens a file of ours in the folder it is in.
bool OpenOwnFile(const Target& target, const OwnName& own, int flags, mode_t mode, SaveHandle& file) {
    return Posix::OpenAt(file, Posix::FolderFor(target, own), own.Name, flags, mode,
                         Posix::ShownAs(target, own).c_str());
}

bool CreateOwnFile(const Target& target, const OwnName& own, OwnFileUse, SaveHandle& file) {
    // Readable and writable by its owner only: a copy stays so, and the temporary file takes the target's
    // permissions before it takes its place.
    return OpenOwnFile(target, own, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, file);
}

bool OpenOwnFileToRead(const Target& target, const OwnName& own, SaveHandle& file) {
    return OpenOwnFile(target, own, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, file);
}

bool OpenTargetToRead(const Target& target, SaveHandle& file) {
    return Posix::OpenAt(file, FolderOf(target), target.Base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

bool RenameOwnFile(const Target& target, const OwnName& from, const OwnName& to) {
    return Posix::RenameAt(Posix::FolderFor(target, from), from.Name, to.Name,
                           Posix::RenameRule::NeverReplace, Posix::ShownAs(target, from).c_str(),
                           Posix::ShownAs(target, to).c_str());
}

bool DeleteOwnFile(const Target& target, const OwnName& own) {
    const int folder = Posix::FolderFor(target, own);
    return Gate({SaveCall::Delete, "unlinkat", Posix::ShownAs(target, own).c_str()},
                [&] { return ::unlinkat(folder, own.Name.c_str(), 0) == 0; });
}

std::string FullPathOf(const Target& target, const OwnName& own) {
    if (own.Folder == OwnFileFolder::Temporary)
        return target.CopyFolderPath + "/" + own.Name;
    const bool endsInSlash = !target.Folder.empty() && target.Folder.back() == '/';
    return target.Folder + (endsInSlash ? "" : "/") + own.Name;
}

bool ListOwnFolder(const Target& target, OwnFileFolder folder, std::vector<std::string>& names) {
    const bool beside = folder == OwnFileFolder::Beside;
    if (!beside && !target.CopyFolder.IsOpen()) {
        errno = ENOENT;
        return false;
    }
    const SaveHandle& where = beside ? target.FolderHandle : target.CopyFolder;
    return Gate({SaveCall::ListFolder, "readdir", where.Shown.c_str()}, [&] {
        // A descriptor of its own for the listing, which closedir closes.
        const int descriptor = ::openat(Posix::Descriptor(where), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
        if (!listing) {
            const int error = errno;
            if (descriptor >= 0)
                ::close(descriptor);
            errno = error;
            return false;
        }
        errno = 0;
        for (const struct dirent* entry = ::readdir(listing); entry; entry = ::readdir(listing))
            names.push_back(entry->d_name);
        const int error = errno;
        ::closedir(listing);
        errno = error;
        return error == 0;
    });
}

bool MayBeOwnFile(const Target& target, const OwnName& own) {
    struct stat status;
    if (!Posix::StatAt(Posix::FolderFor(target, own), own.Name, status,
                       Posix::ShownAs(target, own).c_str()) ||
        !S_ISREG(status.st_mode))
        return false;
    // Only this user can put a file in the folder of ours, but one others may write would name their
    // content as the file's earlier one.
    return own.Folder == OwnFileFolder::Beside || OwnedByUserAlone(status);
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
// temporary file) and leaves the old file whole; copies are never removed while the file differs.
bool ProcessEnded(const ProcessTag& process) {
    bool ended = false;
    Gate({SaveCall::ProcessState, "kill", ""}, [&] {
        const pid_t pid = static_cast<pid_t>(process.Id);
        if (process.Id == 0 || static_cast<uint64_t>(pid) != process.Id || pid <= 0) {
            errno = EINVAL;
            return false;
        }
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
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

} // namespace nxCore::Platform::detail
