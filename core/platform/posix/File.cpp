// POSIX files: descriptors opened close-on-exec, regular files only, 64-bit offsets.
#include "core/platform/File.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nxCore::Platform {

namespace {

int Descriptor(FileHandle file) {
    return static_cast<int>(file);
}

// Whether the descriptor is a regular file; when it is not, errno says what it is.
bool IsRegularFile(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return false;
    if (S_ISREG(status.st_mode))
        return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

int OpenFlags(FileOpening opening) {
    switch (opening) {
    case FileOpening::Read:
        return O_RDONLY;
    case FileOpening::Create:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case FileOpening::Append:
        return O_WRONLY | O_CREAT;
    }
    return O_RDONLY;
}

// A save of another process may hold a lease on the file for the few milliseconds of its switch or
// rewrite; a non-blocking open then fails with EWOULDBLOCK instead of waiting for it, and waits a little
// and tries again: 50 tries 20 ms apart, about a second in all, as Windows waits for a file in use.
constexpr int LeaseRetries = 50;
constexpr long LeaseRetryNanoseconds = 20 * 1000 * 1000;

void PauseForLease() {
    struct timespec pause = {0, LeaseRetryNanoseconds};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

FileHandle OpenFile(const char* path, FileOpening opening, FileIndexing /*indexing: Windows only*/) {
    if (!path)
        return NoFile;
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end; the descriptor is refused
    // below unless it is a regular file, for which the flag means nothing and is cleared anyway.
    // POSIX has no share modes: other processes may open the file as they like.
    int descriptor;
    for (int leased = 0;; ++leased) {
        do {
            descriptor = open(path, OpenFlags(opening) | O_CLOEXEC | O_NONBLOCK, 0666);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0 || errno != EWOULDBLOCK || leased == LeaseRetries)
            break;
        PauseForLease();
    }
    if (descriptor < 0)
        return NoFile;
    if (!IsRegularFile(descriptor) || fcntl(descriptor, F_SETFL, 0) != 0 ||
        (opening == FileOpening::Append && lseek(descriptor, 0, SEEK_END) < 0)) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return NoFile;
    }
    return descriptor;
}

int ReadFile(FileHandle file, void* destination, int count) {
    if (count <= 0)
        return 0;
    ssize_t done;
    do {
        done = read(Descriptor(file), destination, static_cast<size_t>(count));
    } while (done < 0 && errno == EINTR);
    return done < 0 ? 0 : static_cast<int>(done);
}

int ReadFileInto(FileHandle file, const ReadRoom* rooms, int count) {
    if (count <= 0)
        return 0;
    if (count > ReadRoomLimit)
        count = ReadRoomLimit;
    iovec vectors[ReadRoomLimit];
    for (int i = 0; i < count; ++i)
        vectors[i] = {rooms[i].Data, rooms[i].Size > 0 ? static_cast<size_t>(rooms[i].Size) : 0};
    ssize_t done;
    do {
        done = readv(Descriptor(file), vectors, count);
    } while (done < 0 && errno == EINTR);
    return done < 0 ? 0 : static_cast<int>(done);
}

int WriteFile(FileHandle file, const void* source, int count) {
    // A regular file takes a whole write unless the disk is full or a signal comes; the rest is retried
    // so that, as on Windows, a short count always means a failure.
    const char* bytes = static_cast<const char*>(source);
    int written = 0;
    while (written < count) {
        const ssize_t done = write(Descriptor(file), bytes + written, static_cast<size_t>(count - written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        written += static_cast<int>(done);
    }
    return written;
}

int64_t GetFileSize(FileHandle file) {
    struct stat status {};
    return fstat(Descriptor(file), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

int64_t GetFilePosition(FileHandle file) {
    return lseek(Descriptor(file), 0, SEEK_CUR);
}

int64_t SetFilePosition(FileHandle file, int64_t position) {
    if (position < 0)
        return -1;
    return lseek(Descriptor(file), static_cast<off_t>(position), SEEK_SET);
}

bool GetFileStamp(FileHandle file, FileStamp& stamp) {
    struct stat status {};
    if (fstat(Descriptor(file), &status) != 0)
        return false;
    stamp.Id.Volume = static_cast<uint64_t>(status.st_dev);
    stamp.Id.Index = static_cast<uint64_t>(status.st_ino);
    stamp.Size = static_cast<int64_t>(status.st_size);
    stamp.Modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

void FlushFile(FileHandle file) {
    fsync(Descriptor(file));
}

void CloseFile(FileHandle file) {
    // The descriptor is released even when close reports EINTR, so it is never closed twice.
    if (file != NoFile)
        close(Descriptor(file));
}

} // namespace nxCore::Platform
