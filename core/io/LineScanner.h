// The lines of a buffer's text: LineScanner finds line ends block by block with the blocks read in place;
// ReadLine and SplitLines make Strings of the lines.
#pragma once

#include "core/io/Buffer.h"
#include "core/platform/Text.h"
#include "core/text/String.h"

namespace nxCore {

/// The line end that rewritten text gets on this platform: "\r\n" after every line on Windows; null on
/// POSIX, where each line keeps its own.
using Platform::TextFileLineEnd;

/// Walks the text of a buffer line by line by the rules of ReadLine and SplitLines: a line's bytes end at
/// its first CR or LF (or the end of the text), and the next line begins after a CR LF pair, otherwise
/// after the single CR or LF. It keeps the block it read last, so a walk from the start reads each block
/// once. The buffer must not change while the scanner is used.
class LineScanner {
public:
    explicit LineScanner(const Buffer& buffer) : Source(buffer), Length(buffer.GetLength()) {}

    /// Position of the first CR or LF at or after `position`, or the length when there is none.
    int FindEnd(int position) { return FindFirst(position, '\r', '\n'); }

    /// FindEnd that also stops at a NUL byte, in the same search.
    int FindEndOrNul(int position) { return FindFirst(position, '\r', '\n', '\0'); }

    /// Position of the first "#" or NUL byte at or after `position`, or the length when there is none.
    int FindHashOrNul(int position) { return FindFirst(position, '#', '\0'); }

    /// The byte at `position`, which must lie within the text.
    char ByteAt(int position) const;

    /// Where the line after a line end at `end` (from FindEnd) begins: past CR LF as one, past a single CR
    /// or LF otherwise, and one past the length when the text ended without a line end.
    int NextStart(int end) const;

    /// From the line that begins at `start`, passes over every line that ends in a CR LF pair, as if the
    /// text ended at `end`, and returns where the first other line begins: `start` when that is the line
    /// at `start`, `end` (or the length) when every line qualifies. Sixty-four bytes are tested at a time,
    /// not one line at a time.
    int SkipCrLfLines(int start, int end);

    /// Makes `line` a new String of the bytes from `start` to `end`; false when the heap refuses.
    bool Copy(int start, int end, String& line) const;

private:
    template <typename... Bytes> int FindFirst(int position, Bytes... bytes);
    bool InBlock(int position) const { return position >= BlockStart && position < BlockEnd; }
    void EnterBlock(int position);

    const Buffer& Source;
    const int Length;
    const char* Data = nullptr;
    int BlockStart = 0;
    int BlockEnd = 0;
};

/// The line that begins at `start`: its bytes up to the first CR or LF (or the end), in `line`, which is
/// also returned. `next` becomes the start of the following line: after a CR LF pair, otherwise after the
/// single CR or LF, so a CR not followed by LF ends a line of its own and every byte belongs to a line.
/// Past the end of the text (or for a negative start) `line` becomes empty and `next` is not written.
/// Lines are C text: a line's String ends at its first NUL.
String& ReadLine(const Buffer& buffer, int start, String& line, int& next);

/// Replaces the array's content with the lines of the buffer's text, in order, and returns their number.
/// A line end at the very end makes no empty last line; a last line without one is still a line. -1, with
/// the array empty, when the heap cannot hold the lines.
int SplitLines(StringArray& lines, const Buffer& buffer);

} // namespace nxCore
