// The marked lines of a hosts file, found by their "#" where they lie, and the text rebuilt around them.
#include "tool/HostsText.h"

#include <cstring>

#include "core/io/BufferRange.h"
#include "core/io/LineScanner.h"
#include "core/io/WholeFile.h"

using namespace nxCore;

namespace {

// The UTF-8 byte-order mark some editors put at the start of a file.
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int ByteOrderMarkLength = sizeof ByteOrderMark - 1;

int ByteOrderMarkAt(const Buffer& text) {
    const String mark(ByteOrderMark);
    return text.GetLength() >= ByteOrderMarkLength && RangeEquals(text, 0, mark) ? ByteOrderMarkLength : 0;
}

// LineScanner::NextStart passes a CR LF pair as one line end, two bytes long.
bool EndsInCrLf(int end, int next) {
    return next == end + 2;
}

// The rebuilt text is the loaded text itself up to the first line that comes out different; only from
// there on it is copied into the rebuilt buffer, so a file that needs no change is never copied.
class Rebuild {
public:
    Rebuild(const Buffer& loaded, Buffer& rebuilt) : Loaded(loaded), Rebuilt(rebuilt) {}

    /// Bytes [start, end) that come out as they are.
    bool Keep(int start, int end) { return !Copying || AppendRange(Loaded, start, end, Rebuilt); }

    /// One line: its loaded bytes [start, end), the start of the next line, and its new text (null: the
    /// loaded bytes stay; otherwise it differs from them). Its line end follows the platform.
    bool Line(int start, int end, int next, const String* text) {
        const bool sameEnd = !TextFileLineEnd || EndsInCrLf(end, next);
        LineEndsChanged = LineEndsChanged || !sameEnd;
        if (Copying)
            return Append(start, end, next, text);
        if (sameEnd && !text)
            return true;
        Copying = true;
        return AppendRange(Loaded, 0, start, Rebuilt) && Append(start, end, next, text);
    }

    /// True once some byte came out different from the loaded ones.
    bool Differs() const { return Copying; }
    bool ChangedLineEnds() const { return LineEndsChanged; }

private:
    bool Append(int start, int end, int next, const String* text) {
        const bool line =
            text ? AppendText(text->GetString(), Rebuilt) : AppendRange(Loaded, start, end, Rebuilt);
        if (!TextFileLineEnd) {
            const int lineEnd = next < Loaded.GetLength() ? next : Loaded.GetLength();
            return line && AppendRange(Loaded, end, lineEnd, Rebuilt);
        }
        return line && AppendText(TextFileLineEnd, Rebuilt);
    }

    const Buffer& Loaded;
    Buffer& Rebuilt;
    bool Copying = false;
    bool LineEndsChanged = false;
};

// The unmarked lines [start, end) of the text, each one a whole line with its line end. Where every line
// keeps its line end they come out as they are; otherwise lines that already end in CR LF are taken a
// stretch at a time.
bool KeepLines(LineScanner& scanner, Rebuild& rebuild, int start, int end) {
    if (!TextFileLineEnd)
        return rebuild.Keep(start, end);
    while (start < end) {
        const int stretchEnd = scanner.SkipCrLfLines(start, end);
        if (stretchEnd > start) {
            if (!rebuild.Keep(start, stretchEnd))
                return false;
            start = stretchEnd;
            continue;
        }
        const int lineEnd = scanner.FindEnd(start);
        const int next = scanner.NextStart(lineEnd);
        if (!rebuild.Line(start, lineEnd, next, nullptr))
            return false;
        start = next;
    }
    return true;
}

// The line's probes with the candidates they probed; false when there is no memory for them.
bool NoteProbes(const HostsLine& line, Array<ProbeNote>& notes) {
    for (const CandidateProbe& probe : line.Lookup.Probes)
        if (notes.Add({line.Parsed.Candidates.GetAt(probe.Candidate), probe.Outcome, probe.Milliseconds}) < 0)
            return false;
    return true;
}

bool RecordChange(const HostsLine& line, TextChanges& changes) {
    LineChange change;
    change.Start = line.Start;
    change.OldField = line.Text.Left(line.Parsed.TailStart);
    change.NewAddress = LookupAddressText(line.Parsed, line.Lookup);
    change.HadCandidates = line.Parsed.Candidates.GetSize() > 0;
    if (line.Lookup.Candidate >= 0)
        change.Candidate = line.Parsed.Candidates.GetAt(line.Lookup.Candidate);
    return NoteProbes(line, change.Probes) && changes.Lines.Add(std::move(change)) >= 0;
}

bool RecordKept(const HostsLine& line, TextChanges& changes) {
    KeptLine kept;
    kept.Start = line.Start;
    kept.Field = line.Text.Left(line.Parsed.TailStart);
    kept.Unanswered = line.Lookup.Unanswered;
    return NoteProbes(line, kept.Probes) && changes.Kept.Add(std::move(kept)) >= 0;
}

// The line numbers of lines given by where they start, in order: lines are counted as SplitLines counts
// them, one more at every line end before a line's start.
class LineCounter {
public:
    explicit LineCounter(const Buffer& text) : Scanner(text) {}

    int NumberAt(int start) {
        for (int end = Scanner.FindEnd(Position); end < start; end = Scanner.FindEnd(Position)) {
            Position = Scanner.NextStart(end);
            ++Number;
        }
        return Number;
    }

private:
    LineScanner Scanner;
    int Number = 1;
    int Position = 0;
};

} // namespace

TextScan FindMarkedLines(const Buffer& text, Array<HostsLine>& lines) {
    lines.SetSize(0);
    LineScanner scanner(text);
    const int length = text.GetLength();
    // Only a line with a "#" can be marked: the text is searched from one "#" to the next, and only a line
    // whose comment holds the marker has its start looked for and is made a String, so a line with a
    // comment of another kind costs little more than one without. The same searches stop at a NUL byte, the
    // one for a "#" and the one for the end of a line that has one.
    for (int position = ByteOrderMarkAt(text); position < length;) {
        const int hash = scanner.FindHashOrNul(position);
        if (hash == length)
            break;
        const int end = scanner.FindEndOrNul(hash);
        if (end < length && scanner.ByteAt(end) == '\0')
            return TextScan::HoldsNul;
        const int searched = position;
        position = scanner.NextStart(end);
        // A comment shorter than the marker cannot hold it.
        if (end - hash < AliasMarkerLength || FindText(text, hash, end, AliasMarker, AliasMarkerLength) < 0)
            continue;
        const int lastEnd = FindLastLineEnd(text, searched, hash);
        const int start = lastEnd < 0 ? searched : lastEnd + 1;
        const int count = lines.GetSize();
        if (!lines.SetSize(count + 1))
            return TextScan::NoMemory;
        HostsLine& line = lines.GetAt(count);
        line.Start = start;
        line.End = end;
        line.Next = position;
        if (!scanner.Copy(start, end, line.Text))
            return TextScan::NoMemory;
        // A commented-out entry holds the marker but is no marked line.
        if (!ParseMarkedLine(line.Text, line.Parsed))
            lines.SetSize(count);
    }
    return TextScan::Found;
}

bool RebuildHostsText(const Buffer& text, const Array<HostsLine>& lines, Buffer& rebuilt, bool& differs,
                      TextChanges& changes) {
    rebuilt.Empty();
    changes.Lines.SetSize(0);
    changes.Kept.SetSize(0);
    LineScanner scanner(text);
    Rebuild rebuild(text, rebuilt);
    int position = 0;
    // A byte-order mark before a marked first line is no part of it.
    if (lines.GetSize() > 0 && lines.GetAt(0).Start == ByteOrderMarkAt(text))
        position = lines.GetAt(0).Start;
    for (const HostsLine& line : lines) {
        if (!KeepLines(scanner, rebuild, position, line.Start))
            return false;
        // The line's text is its loaded bytes, so comparing with it tells whether the line changes.
        const String rewritten = RewriteMarkedLine(line.Text, line.Parsed, line.Lookup);
        const bool changed = std::strcmp(rewritten.GetString(), line.Text.GetString()) != 0;
        if (changed && !RecordChange(line, changes))
            return false;
        if (line.Lookup.KeepsLine() && !RecordKept(line, changes))
            return false;
        if (!rebuild.Line(line.Start, line.End, line.Next, changed ? &rewritten : nullptr))
            return false;
        position = line.Next;
    }
    if (position < text.GetLength() && !KeepLines(scanner, rebuild, position, text.GetLength()))
        return false;
    differs = rebuild.Differs();
    changes.LineEnds = rebuild.ChangedLineEnds();
    return true;
}

void NumberChangedLines(const Buffer& text, TextChanges& changes) {
    LineCounter changed(text), kept(text);
    for (LineChange& change : changes.Lines)
        change.Number = changed.NumberAt(change.Start);
    for (KeptLine& line : changes.Kept)
        line.Number = kept.NumberAt(line.Start);
}
