// Whole files and texts: block-sized transfers between files and buffers, and the line splitter.
#include "core/io/WholeFile.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/io/FileStream.h"
#include "core/platform/Text.h"

namespace nxCore {

namespace {

char ByteAt(const Buffer& buffer, int position) {
    return static_cast<const char*>(buffer.GetBlock(position / BufferBlockSize))[position % BufferBlockSize];
}

/// The first CR or LF from `from` up to `end`, or `end`. With SSE2 (every x86-64 processor) sixteen bytes
/// are tested at a time; the rest, and other processors, go byte by byte.
const char* FindLineEndByte(const char* from, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - from >= 16; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        if (hits != 0)
            return from + std::countr_zero(static_cast<unsigned>(hits));
    }
#endif
    for (; from < end; ++from)
        if (*from == '\r' || *from == '\n')
            return from;
    return end;
}

/// Walks the text of a buffer line by line, block by block, reading the current block in place.
class LineScanner {
public:
    explicit LineScanner(const Buffer& buffer) : Source(buffer), Length(buffer.GetLength()) {}

    /// Position of the first CR or LF at or after `position`, or the length when there is none.
    int FindEnd(int position) {
        while (position < Length) {
            if (!InBlock(position))
                EnterBlock(position);
            const char* blockEnd = Data + (BlockEnd - BlockStart);
            const char* hit = FindLineEndByte(Data + (position - BlockStart), blockEnd);
            if (hit != blockEnd)
                return BlockStart + static_cast<int>(hit - Data);
            position = BlockEnd;
        }
        return Length;
    }

    /// Where the line after a line end at `end` begins: past CR LF as one, past a single CR or LF
    /// otherwise, and one past the length when the text ended without a line end.
    int NextStart(int end) const {
        if (end + 1 >= Length)
            return end + 1;
        const char ending = InBlock(end) ? Data[end - BlockStart] : ByteAt(Source, end);
        const char following = InBlock(end + 1) ? Data[end + 1 - BlockStart] : ByteAt(Source, end + 1);
        return ending == '\r' && following == '\n' ? end + 2 : end + 1;
    }

    /// Makes `line` a new String of the bytes from `start` to `end`; false when the heap refuses.
    bool Copy(int start, int end, String& line) const {
        line.Empty();
        const int length = end - start;
        char* text = line.GetBuffer(length + 1);
        if (!text)
            return false;
        if (InBlock(start) && (length == 0 || InBlock(end - 1)))
            std::memcpy(text, Data + (start - BlockStart), static_cast<size_t>(length));
        else
            Source.Read(start, text, length);
        text[length] = '\0';
        return true;
    }

private:
    bool InBlock(int position) const { return position >= BlockStart && position < BlockEnd; }

    void EnterBlock(int position) {
        BlockStart = position - position % BufferBlockSize;
        BlockEnd = Length - BlockStart < BufferBlockSize ? Length : BlockStart + BufferBlockSize;
        Data = static_cast<const char*>(Source.GetBlock(position / BufferBlockSize));
    }

    const Buffer& Source;
    const int Length;
    const char* Data = nullptr;
    int BlockStart = 0;
    int BlockEnd = 0;
};

} // namespace

bool LoadFile(const String& path, Buffer& buffer) {
    FileStream file;
    if (!file.Open(path.GetString(), false, false))
        return false;
    return CopyStreamToBuffer(buffer, file) != -1;
}

int CopyStreamToBuffer(Buffer& buffer, Stream& stream) {
    if (!stream.CanRead())
        return -1;
    buffer.Empty();
    if (stream.IsEndOfStream())
        return 0;
    // The end is asked for only after a short read, so a file is read with one call per block and, when
    // its size is a multiple of the block size, one final call that finds nothing more.
    int budget = LoadLimit;
    for (;;) {
        if (budget == 0)
            return stream.IsEndOfStream() ? buffer.GetLength() : -1;
        int room = 1;
        char* space = buffer.GetWritePointer(room);
        if (!space)
            return -1;
        if (room > budget)
            room = budget;
        const int64_t received = stream.Read(space, room);
        if (received < 0 || received > room)
            return -1;
        buffer.CommitWrite(static_cast<int>(received));
        budget -= static_cast<int>(received);
        if (received < room && stream.IsEndOfStream()) {
            buffer.ReleaseUnusedBlock(); // the last read may have found nothing in a fresh block
            return buffer.GetLength();
        }
        if (received == 0)
            return -1;
    }
}

int CopyBufferToStream(const Buffer& buffer, Stream& stream) {
    if (!stream.CanWrite())
        return -1;
    const int length = buffer.GetLength();
    int position = 0;
    while (position < length) {
        int size = BufferBlockSize;
        const char* piece = buffer.GetReadPointer(position, size);
        const int64_t written = stream.Write(piece, size);
        if (written <= 0 || written > size)
            break;
        position += static_cast<int>(written);
    }
    return position;
}

bool AppendText(const char* text, Buffer& buffer) {
    return !text || buffer.Append(text, Platform::TextLength(text));
}

int CompareBuffers(const Buffer& a, const Buffer& b) {
    const int length = a.GetLength();
    if (length != b.GetLength())
        return length < b.GetLength() ? -1 : 1;
    // Both hold byte p in block p / 8192, so the blocks pair up one to one.
    for (int i = 0, position = 0; position < length; ++i, position += BufferBlockSize) {
        const int size = length - position < BufferBlockSize ? length - position : BufferBlockSize;
        const int order = std::memcmp(a.GetBlock(i), b.GetBlock(i), static_cast<size_t>(size));
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

String& ReadLine(const Buffer& buffer, int start, String& line, int& next) {
    if (start < 0 || start >= buffer.GetLength()) {
        line.Empty();
        return line;
    }
    LineScanner scanner(buffer);
    const int end = scanner.FindEnd(start);
    scanner.Copy(start, end, line);
    next = scanner.NextStart(end);
    return line;
}

int SplitLines(StringArray& lines, const Buffer& buffer) {
    lines.SetSize(0);
    // The array grows by doubling and is cut to the count at the end, so its storage moves only a few
    // times for a long text.
    LineScanner scanner(buffer);
    const int length = buffer.GetLength();
    int count = 0;
    for (int position = 0; position < length; ++count) {
        const bool room = count < lines.GetSize() || lines.SetSize(count < 16 ? 16 : count * 2);
        const int end = scanner.FindEnd(position);
        if (!room || !scanner.Copy(position, end, lines.GetAt(count))) {
            lines.SetSize(0);
            return -1;
        }
        position = scanner.NextStart(end);
    }
    lines.SetSize(count);
    return count;
}

} // namespace nxCore
