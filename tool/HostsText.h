// The text of a hosts file as the update pass sees it: its marked lines, found where they lie in the
// loaded buffer, and the text rebuilt around their new addresses by the platform's line-end rule.
#pragma once

#include <type_traits>

#include "core/io/Buffer.h"
#include "core/text/Array.h"
#include "core/text/String.h"
#include "tool/AliasLine.h"

/// One marked line of the loaded text.
struct HostsLine {
    int Start = 0; ///< its first byte (after a byte-order mark that begins the file)
    int End = 0;   ///< where its line end begins (the length of the text when it has none)
    int Next = 0;  ///< where the next line begins
    nxCore::String Text;
    MarkedLine Parsed;
    LineLookup Lookup; ///< what its candidates resolved to, once they are looked up
};

// A HostsLine is Strings, Arrays and plain values, each of which may be moved bytewise.
template <> struct nxCore::IsRelocatable<HostsLine> : std::true_type {};

/// What FindMarkedLines found.
enum class TextScan {
    Found,    ///< the text is 8-bit text; its marked lines are found
    HoldsNul, ///< the text holds a NUL byte, so it is no 8-bit text; the lines found so far are left
    NoMemory, ///< the heap could not hold the marked lines
};

/// Finds the marked lines of `text` in order, as SplitLines and ParseMarkedLine would, without making a
/// String of any line that holds no marker, and looks for a NUL byte in the same scan. A UTF-8 byte-order
/// mark at the start of the text belongs to no line.
TextScan FindMarkedLines(const nxCore::Buffer& text, nxCore::Array<HostsLine>& lines);

/// One probe of a marked line's candidate, as a report names it.
struct ProbeNote {
    nxCore::String Candidate; ///< as it is written, with its port
    ProbeOutcome Outcome = ProbeOutcome::Answered;
    int Milliseconds = 0; ///< the limit the probe had
};

template <> struct nxCore::IsRelocatable<ProbeNote> : std::true_type {};

/// One marked line that the rebuild changed.
struct LineChange {
    int Start = 0;              ///< where the line begins in the loaded text
    int Number = 0;             ///< its line number, from 1, as SplitLines counts lines (NumberChangedLines)
    nxCore::String OldField;    ///< its address field as it was (may be empty)
    nxCore::String NewAddress;  ///< the address it got
    nxCore::String Candidate;   ///< the candidate that gave it; empty when none resolved or none was listed
    bool HadCandidates = false; ///< false: nothing followed the marker
    nxCore::Array<ProbeNote> Probes; ///< its candidates' probes, in order; none without a probe
};

template <> struct nxCore::IsRelocatable<LineChange> : std::true_type {};

/// One marked line that the rebuild kept as it was: none of its candidates counted, and the resolver could
/// not answer for some, or a probe could not be made.
struct KeptLine {
    int Start = 0;                   ///< where the line begins in the loaded text
    int Number = 0;                  ///< its line number, from 1 (NumberChangedLines)
    nxCore::String Field;            ///< its address field (may be empty)
    nxCore::String Unanswered;       ///< the candidates that got no answer, joined by ", "
    nxCore::Array<ProbeNote> Probes; ///< its candidates' probes, in order; none without a probe
};

template <> struct nxCore::IsRelocatable<KeptLine> : std::true_type {};

/// What a rebuild changed, and what it kept for want of an answer.
struct TextChanges {
    nxCore::Array<LineChange> Lines; ///< the marked lines whose text changed, in order
    nxCore::Array<KeptLine> Kept;    ///< the marked lines kept because the resolver did not answer, in order
    bool LineEnds = false;           ///< some line got another line end (Windows: CR LF after every line)
};

/// The loaded `text` with each marked line's address field replaced by the address its lookup gave.
/// Line ends follow the platform (TextFileLineEnd): on Windows every line is followed by CR LF, on POSIX
/// every line keeps the line end it had, a last line without one included. `differs` tells whether the
/// result differs from `text`; only then is it built in `rebuilt`, so a file that needs no change is
/// never copied. False when `rebuilt` could not take every byte or `changes` could not be recorded.
bool RebuildHostsText(const nxCore::Buffer& text, const nxCore::Array<HostsLine>& lines,
                      nxCore::Buffer& rebuilt, bool& differs, TextChanges& changes);

/// Gives each recorded change and kept line the number of its line in `text`.
void NumberChangedLines(const nxCore::Buffer& text, TextChanges& changes);
