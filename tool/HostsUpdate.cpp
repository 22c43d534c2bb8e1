// The update pass of the tool over one hosts file.
#include "tool/HostsUpdate.h"

#include <cassert>

#include "core/io/BufferRange.h"
#include "core/io/LineScanner.h"
#include "core/io/WholeFile.h"

using namespace nxCore;

namespace {

// LineScanner::NextStart passes a CR LF pair as one line end, two bytes long.
bool EndsInCrLf(int end, int next) {
    return next == end + 2;
}

// The rebuilt text is the loaded text itself up to the first line that comes out different; only from
// there on it is copied into the rebuilt buffer, so a file that needs no change is never copied.
class Rebuild {
public:
    Rebuild(const Buffer& loaded, Buffer& rebuilt) : Loaded(loaded), Rebuilt(rebuilt) {}

    /// One line: its loaded bytes [start, end), the start of the next line, and its new text (null: the
    /// loaded bytes stay). False when the rebuilt buffer could not take every byte.
    bool Add(int start, int end, int next, const String* text) {
        if (Copying)
            return Append(start, end, text);
        if (EndsInCrLf(end, next) &&
            (!text || (text->GetLength() == end - start && RangeEquals(Loaded, start, *text))))
            return true;
        Copying = true;
        return AppendRange(Loaded, 0, start, Rebuilt) && Append(start, end, text);
    }

    /// Lines [start, end) that come out as their loaded bytes, line ends included.
    bool Keep(int start, int end) { return !Copying || AppendRange(Loaded, start, end, Rebuilt); }

    /// True once a line came out different from its loaded bytes.
    bool Differs() const { return Copying; }

private:
    bool Append(int start, int end, const String* text) {
        const bool line =
            text ? AppendText(text->GetString(), Rebuilt) : AppendRange(Loaded, start, end, Rebuilt);
        return line && AppendText("\r\n", Rebuilt);
    }

    const Buffer& Loaded;
    Buffer& Rebuilt;
    bool Copying = false;
};

bool ContainsNulByte(const Buffer& buffer) {
    return FindByte(buffer, 0, buffer.GetLength(), '\0') >= 0;
}

// Every line of `loaded` after RewriteAliasLine, each followed by "\r\n"; `differs` tells whether that
// text differs from the loaded one, in which case `rebuilt` holds it. False when `rebuilt` could not take
// every byte.
bool RebuildHostsText(const Buffer& loaded, Buffer& rebuilt, HostResolver resolve, bool& differs) {
    LineScanner lines(loaded);
    ByteFinder hashes(loaded, '#');
    Rebuild rebuild(loaded, rebuilt);
    String line;
    String rewritten;
    for (int start = 0; start < loaded.GetLength();) {
        // Lines without "#" that end in CR LF come out as they are, so a stretch of them is taken whole.
        const int stretchEnd = lines.SkipCrLfLines(start, '#');
        if (stretchEnd > start) {
            if (!rebuild.Keep(start, stretchEnd))
                return false;
            start = stretchEnd;
            continue;
        }
        const int end = lines.FindEnd(start);
        const int next = lines.NextStart(end);
        // A line without "#" has no marker, so it keeps its bytes without being made a String.
        const String* text = nullptr;
        if (hashes.InRange(start, end)) {
            // A line the heap could not hold whole would lose bytes: the rebuild cannot complete.
            if (!lines.Copy(start, end, line))
                return false;
            rewritten = RewriteAliasLine(line, resolve);
            text = &rewritten;
        }
        if (!rebuild.Add(start, end, next, text))
            return false;
        start = next;
    }
    differs = rebuild.Differs();
    return true;
}

} // namespace

HostsUpdate UpdateHostsFile(const String& path, Buffer& loaded, Buffer& rebuilt, HostResolver resolve) {
    if (!LoadFile(path, loaded))
        return HostsUpdate::Unreadable;
    // Lines are NUL-terminated text: a NUL byte would cut its line short in the rebuilt file.
    if (ContainsNulByte(loaded))
        return HostsUpdate::NotText;
    InitSockets();
    rebuilt.Empty();
    bool differs = false;
    if (!RebuildHostsText(loaded, rebuilt, resolve, differs))
        return HostsUpdate::Unwritable;
    if (!differs)
        return HostsUpdate::Unchanged;
    // The rebuild copies from the first line that comes out different, so the texts cannot be equal.
    assert(CompareBuffers(loaded, rebuilt) != 0);
    return SaveFile(path, rebuilt) ? HostsUpdate::Updated : HostsUpdate::Unwritable;
}
