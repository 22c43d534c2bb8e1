// LineScanner: a sixteen-byte line-end scan over each block in place.
#include "core/io/LineScanner.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nxCore {

namespace {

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

} // namespace

int LineScanner::FindEnd(int position) {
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

int LineScanner::NextStart(int end) const {
    if (end + 1 >= Length)
        return end + 1;
    return ByteAt(end) == '\r' && ByteAt(end + 1) == '\n' ? end + 2 : end + 1;
}

bool LineScanner::Copy(int start, int end, String& line) const {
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

void LineScanner::EnterBlock(int position) {
    BlockStart = position - position % BufferBlockSize;
    BlockEnd = Length - BlockStart < BufferBlockSize ? Length : BlockStart + BufferBlockSize;
    Data = static_cast<const char*>(Source.GetBlock(position / BufferBlockSize));
}

char LineScanner::ByteAt(int position) const {
    if (InBlock(position))
        return Data[position - BlockStart];
    return static_cast<const char*>(Source.GetBlock(position / BufferBlockSize))[position % BufferBlockSize];
}

} // namespace nxCore
