// BufferStream: reads and seeks clamped to the bounds given at opening; writes append.
#include "core/io/BufferStream.h"

#include <climits>

namespace nxCore {

namespace {

// Reads copy from a position in the attached buffer, while writes append at its tail. Position
// doubles as the mode: -1 on an attached stream means writing, anything else reading. Open
// detaches the stream before it checks the new buffer, so a refused open leaves nothing attached.
// Read and Seek ask ReadLimit again on each call, so they follow changes in the buffer's length.
int ClampCount(int64_t count) {
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

} // namespace

BufferStream::~BufferStream() {
    BufferStream::Close();
}

bool BufferStream::Open(Buffer* buffer, bool write, int start, int end) {
    Close();
    if (!buffer)
        return false;
    Target = buffer;
    Start = start;
    End = end;
    Position = write ? -1 : (start > 0 ? start : 0);
    return true;
}

void BufferStream::Close() {
    Target = nullptr;
    Position = -1;
    Start = 0;
    End = -1;
}

int BufferStream::ReadLimit() const {
    const int length = Target->GetLength();
    return End != -1 && End < length ? End : length;
}

int64_t BufferStream::Read(void* destination, int64_t count) {
    if (!CanRead())
        return -1;
    if (count < -1)
        return 0;
    const int available = ReadLimit() - Position;
    if (available <= 0)
        return 0;
    // With 100 bytes in the buffer, an end of 40 and the position at 30, a count of 50 or -1
    // becomes 10.
    const int wanted = count == -1 || count > available ? available : static_cast<int>(count);
    const int copied = Target->Read(Position, destination, wanted);
    Position += copied;
    return copied;
}

int64_t BufferStream::Write(const void* source, int64_t count) {
    if (!CanWrite())
        return -1;
    if (count <= 0)
        return 0;
    int wanted = ClampCount(count);
    const int before = Target->GetLength();
    if (End != -1) {
        // A buffer already at or past the end bound leaves no room. With end 10 and length 8, a
        // count of 5 is cut to 2.
        const int room = End > before ? End - before : 0;
        if (wanted > room)
            wanted = room;
    }
    Target->Append(source, wanted);
    // The growth in length is what was stored, so a partial append is reported as such.
    return Target->GetLength() - before;
}

int64_t BufferStream::GetSize() const {
    return Target ? Target->GetLength() : -1;
}

int64_t BufferStream::Seek(int64_t position) {
    if (!CanRead())
        return -1;
    const int64_t limit = ReadLimit();
    int64_t reached = position < Start ? Start : position > limit ? limit : position;
    if (reached < 0)
        reached = 0;
    Position = static_cast<int>(reached);
    return Position;
}

bool BufferStream::IsEndOfStream() const {
    if (!CanRead())
        return true;
    if (End != -1 && Position >= End)
        return true;
    return Position >= Target->GetLength();
}

} // namespace nxCore
