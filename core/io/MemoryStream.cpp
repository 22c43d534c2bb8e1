// MemoryStream: copies out of the caller's memory and clamps every move to its length.
#include "core/io/MemoryStream.h"

#include <cstring>

namespace nxCore {

// Bytes are copied out of memory that stays the caller's, and Position is kept within 0 to Length
// by both Read and Seek. A null Data marks the detached state.
bool MemoryStream::Open(const void* data, int64_t length) {
    Close();
    if (!data || length < -1)
        return false;
    Data = static_cast<const char*>(data);
    Length = length == -1 ? static_cast<int64_t>(std::strlen(Data)) : length;
    return true;
}

void MemoryStream::Close() {
    Data = nullptr;
    Length = 0;
    Position = 0;
}

int64_t MemoryStream::Read(void* destination, int64_t count) {
    if (!Data)
        return -1;
    const int64_t left = Length - Position;
    // A negative count, -1 included, stays negative here and reads nothing. With 3 bytes left, a
    // count of 10 becomes 3.
    const int64_t n = count < left ? count : left;
    if (n <= 0)
        return 0;
    std::memcpy(destination, Data + Position, static_cast<size_t>(n));
    Position += n;
    return n;
}

int64_t MemoryStream::Seek(int64_t position) {
    if (!Data)
        return -1;
    Position = position < 0 ? 0 : position > Length ? Length : position;
    return Position;
}

} // namespace nxCore
