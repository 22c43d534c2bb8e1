// Ranges of a buffer's bytes, a block-sized piece at a time.
#include "core/io/BufferRange.h"

#include <cstring>

#include "core/platform/Text.h"

namespace nxCore {

int FindLastLineEnd(const Buffer& buffer, int from, int to) {
    for (int position = to - 1; position >= from; --position) {
        const char* block = static_cast<const char*>(buffer.GetBlock(position / BufferBlockSize));
        const char byte = block[position % BufferBlockSize];
        if (byte == '\r' || byte == '\n')
            return position;
    }
    return -1;
}

int FindText(const Buffer& buffer, int from, int to, const char* text, int length) {
    int size = to - from;
    const char* piece = buffer.GetReadPointer(from, size);
    if (piece && size == to - from) {
        // NOLINTNEXTLINE(readability-suspicious-call-argument): the piece is searched for the text
        const int found = Platform::FindEqualText(piece, size, text, length);
        return found < 0 ? -1 : from + found;
    }
    // The range crosses a block: its bytes are copied once.
    String copy;
    char* bytes = copy.GetBuffer(to - from + 1);
    if (!bytes || buffer.Read(from, bytes, to - from) != to - from)
        return -1;
    // NOLINTNEXTLINE(readability-suspicious-call-argument): the copied bytes are searched for the text
    const int found = Platform::FindEqualText(bytes, to - from, text, length);
    return found < 0 ? -1 : from + found;
}

bool AppendRange(const Buffer& source, int from, int to, Buffer& target) {
    while (from < to) {
        int size = to - from;
        const char* piece = source.GetReadPointer(from, size);
        if (!piece || !target.Append(piece, size))
            return false;
        from += size;
    }
    return true;
}

bool RangeEquals(const Buffer& buffer, int from, const String& text) {
    const char* bytes = text.GetString();
    for (int done = 0, length = text.GetLength(); done < length;) {
        int size = length - done;
        const char* piece = buffer.GetReadPointer(from + done, size);
        if (!piece || std::memcmp(piece, bytes + done, static_cast<size_t>(size)) != 0)
            return false;
        done += size;
    }
    return true;
}

} // namespace nxCore
