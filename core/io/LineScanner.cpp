// LineScanner: a sixteen-byte line-end scan over each block in place; ReadLine and SplitLines over it.
#include "core/io/LineScanner.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/io/detail/ByteSearch.h"

namespace nxCore {

namespace {

constexpr int MaskWidth = 64;

struct ByteMasks {
    uint64_t Cr; ///< bit i set: byte i is a CR
    uint64_t Lf; ///< bit i set: byte i is an LF
};

#if defined(__SSE2__)
/// Bit i + `shift` set: byte i of the sixteen in `chunk` equals the byte repeated in `byte`.
uint64_t MatchMask(__m128i chunk, __m128i byte, int shift) {
    const unsigned matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, byte)));
    return static_cast<uint64_t>(matches) << shift;
}
#endif

/// Where the CRs and LFs are among the `count` bytes (1 to MaskWidth) at `from`.
ByteMasks MaskBytes(const char* from, int count) {
    ByteMasks masks = {0, 0};
#if defined(__SSE2__)
    if (count == MaskWidth) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (int i = 0; i < MaskWidth; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            masks.Cr |= MatchMask(chunk, cr, i);
            masks.Lf |= MatchMask(chunk, lf, i);
        }
        return masks;
    }
#endif
    for (int i = 0; i < count; ++i) {
        masks.Cr |= static_cast<uint64_t>(from[i] == '\r') << i;
        masks.Lf |= static_cast<uint64_t>(from[i] == '\n') << i;
    }
    return masks;
}

} // namespace

template <typename... Bytes> int LineScanner::FindFirst(int position, Bytes... bytes) {
    while (position < Length) {
        if (!InBlock(position))
            EnterBlock(position);
        const char* blockEnd = Data + (BlockEnd - BlockStart);
        const char* hit = detail::FindFirstOf(Data + (position - BlockStart), blockEnd, bytes...);
        if (hit != blockEnd)
            return BlockStart + static_cast<int>(hit - Data);
        position = BlockEnd;
    }
    return Length;
}

template int LineScanner::FindFirst(int, char, char);
template int LineScanner::FindFirst(int, char, char, char);

int LineScanner::NextStart(int end) const {
    if (end + 1 >= Length)
        return end + 1;
    return ByteAt(end) == '\r' && ByteAt(end + 1) == '\n' ? end + 2 : end + 1;
}

int LineScanner::SkipCrLfLines(int start, int end) {
    // Every line end is a CR LF pair exactly when the LFs are the CRs moved on by one byte.
    const int bound = end < Length ? end : Length;
    int skipped = start;
    uint64_t crBefore = 0; // 1 when the byte before the ones tested is a CR
    for (int position = start; position < bound;) {
        if (!InBlock(position))
            EnterBlock(position);
        const int stop = BlockEnd < bound ? BlockEnd : bound;
        for (const char* data = Data + (position - BlockStart); position < stop;) {
            const int count = stop - position < MaskWidth ? stop - position : MaskWidth;
            const ByteMasks masks = MaskBytes(data, count);
            const uint64_t inRange = count == MaskWidth ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
            const uint64_t unpaired = masks.Lf ^ (((masks.Cr << 1) | crBefore) & inRange);
            if (unpaired != 0) {
                // A lone LF or a CR without its LF: the line that holds the first of them is the first
                // other line.
                const int first = std::countr_zero(unpaired);
                const uint64_t pairedLfs = masks.Lf & ((uint64_t{1} << first) - 1);
                return pairedLfs != 0 ? position + static_cast<int>(std::bit_width(pairedLfs)) : skipped;
            }
            if (masks.Lf != 0)
                skipped = position + static_cast<int>(std::bit_width(masks.Lf));
            crBefore = (masks.Cr >> (count - 1)) & 1;
            position += count;
            data += count;
        }
    }
    return skipped;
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
        const int grown = count < 16 ? 16 : count > INT_MAX / 2 ? INT_MAX : count * 2;
        const bool room = count < lines.GetSize() || lines.SetSize(grown);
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
