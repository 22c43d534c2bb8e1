// BufferedFileStream: a FileStream for the file, a heap buffer in front of its writes.
#include "core/io/BufferedFileStream.h"

#include <cstdlib>
#include <cstring>

namespace nxCore {

// Small writes collect in a heap buffer that WritePending hands to the file, while reads go
// straight to it. Write, Seek, Flush and Close share WritePending, which must run before the file
// is moved, flushed or closed.
BufferedFileStream::BufferedFileStream(int capacity) noexcept : BufferCapacity(capacity < 1 ? 1 : capacity) {}

BufferedFileStream::~BufferedFileStream() {
    BufferedFileStream::Close();
}

bool BufferedFileStream::Open(const char* path, bool write, bool append) {
    Close();
    WriteBuffer = static_cast<char*>(std::malloc(static_cast<size_t>(BufferCapacity)));
    // The buffer is checked first, so a failed allocation never reaches the file, which opening
    // for writing could cut to 0 bytes.
    if (!WriteBuffer || !File.Open(path, write, append, Platform::FileIndexing::NotIndexed)) {
        Close();
        return false;
    }
    return true;
}

bool BufferedFileStream::WritePending() {
    if (PendingCount == 0 || !File.CanWrite())
        return true;
    const int64_t pending = PendingCount;
    // Cleared before the write, so bytes the file refuses are dropped, not sent again by a later
    // call.
    PendingCount = 0;
    return File.Write(WriteBuffer, pending) == pending;
}

void BufferedFileStream::Close() {
    WritePending();
    File.Close();
    std::free(WriteBuffer);
    WriteBuffer = nullptr;
    PendingCount = 0;
}

int64_t BufferedFileStream::Write(const void* source, int64_t count) {
    if (!File.CanWrite())
        return -1;
    if (count <= 0)
        return 0;
    const char* bytes = static_cast<const char*>(source);
    for (int64_t left = count; left > 0;) {
        // Room is at least 1, since a full buffer is emptied at once below. With capacity 4 and 3
        // bytes pending, a count of 6 goes in as 1, 4 and 1, leaving 1 pending.
        const int room = BufferCapacity - PendingCount;
        const int piece = left < room ? static_cast<int>(left) : room;
        std::memcpy(WriteBuffer + PendingCount, bytes, static_cast<size_t>(piece));
        PendingCount += piece;
        bytes += piece;
        left -= piece;
        if (PendingCount == BufferCapacity && !WritePending())
            return -1;
    }
    return count;
}

int64_t BufferedFileStream::Seek(int64_t position) {
    if (!File.IsOpen() || !WritePending())
        return -1;
    return File.Seek(position);
}

void BufferedFileStream::Flush() {
    WritePending();
    File.Flush();
}

} // namespace nxCore
