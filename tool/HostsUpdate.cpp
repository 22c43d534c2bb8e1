// The update pass of the tool over one hosts file.
#include "tool/HostsUpdate.h"

#include <cstring>

#include "core/io/WholeFile.h"

using namespace nxCore;

namespace {

// Position of the first `byte` in [from, to) of the buffer, or -1.
int FindByte(const Buffer& buffer, int from, int to, char byte) {
    while (from < to) {
        int size = to - from;
        const char* piece = buffer.GetReadPointer(from, size);
        if (!piece)
            return -1;
        if (const void* hit = std::memchr(piece, byte, static_cast<size_t>(size)))
            return from + static_cast<int>(static_cast<const char*>(hit) - piece);
        from += size;
    }
    return -1;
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

// Splits the text into lines by ReadLine's rules: a line's bytes end at its first CR or LF, and the next
// line begins after a CR LF pair, or else after that one CR or LF. The text holds no NUL byte, so a line
// is exactly its bytes.
class LineScanner {
public:
    explicit LineScanner(const Buffer& text) : Text(text), Length(text.GetLength()) {}

    /// Finds the line at `start` (below the length): its bytes end at `end`, the next line is at `next`.
    void Scan(int start, int& end, int& next) {
        const int lineFeed = Next(NextLineFeed, start, '\n');
        const int carriageReturn = FindByte(Text, start, lineFeed, '\r');
        end = carriageReturn < 0 ? lineFeed : carriageReturn;
        const bool pair = carriageReturn >= 0 && carriageReturn + 1 == lineFeed && lineFeed < Length;
        next = end < Length ? end + (pair ? 2 : 1) : Length;
    }

    /// Whether the line [start, end) holds a "#".
    bool HoldsHash(int start, int end) { return Next(NextHash, start, '#') < end; }

private:
    // The first `byte` at or after `start`, or the length when there is none. The last answer is kept, so
    // a rare byte is searched for in long stretches, and lines that end in a lone CR do not search the
    // same stretch for an LF again.
    int Next(int& cached, int start, char byte) const {
        if (cached < start) {
            const int found = FindByte(Text, start, Length, byte);
            cached = found < 0 ? Length : found;
        }
        return cached;
    }

    const Buffer& Text;
    const int Length;
    int NextLineFeed = -1;
    int NextHash = -1;
};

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
        if (next == end + 2 &&
            (!text || (text->GetLength() == end - start && RangeEquals(Loaded, start, *text))))
            return true;
        Copying = true;
        return AppendRange(Loaded, 0, start, Rebuilt) && Append(start, end, text);
    }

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
    Rebuild rebuild(loaded, rebuilt);
    String line;
    String rewritten;
    for (int start = 0, end = 0, next = 0; start < loaded.GetLength(); start = next) {
        lines.Scan(start, end, next);
        // A line without "#" has no marker, so it keeps its bytes without being made a String.
        const String* text = nullptr;
        if (lines.HoldsHash(start, end)) {
            int unused;
            // A line the heap could not hold whole would lose bytes: the rebuild cannot complete.
            if (ReadLine(loaded, start, line, unused).GetLength() != end - start)
                return false;
            rewritten = RewriteAliasLine(line, resolve);
            text = &rewritten;
        }
        if (!rebuild.Add(start, end, next, text))
            return false;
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
    if (!differs || CompareBuffers(loaded, rebuilt) == 0)
        return HostsUpdate::Unchanged;
    return SaveFile(path, rebuilt) ? HostsUpdate::Updated : HostsUpdate::Unwritable;
}
