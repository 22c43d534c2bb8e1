// The marked hosts-file line: a comment with "Wayfindermark:" and candidate names, and its rewriting.
// The pass uses the steps one by one (ParseMarkedLine, ResolveCandidates, RewriteMarkedLine) so that its
// lines can be looked up together; RewriteAliasLine is the same three steps for one line on its own.
#pragma once

#include "core/text/String.h"
#include "tool/Resolve.h"

/// The text that marks a line, searched case-sensitively from the line's first "#" on.
inline constexpr char AliasMarker[] = "Wayfindermark:";
inline constexpr int AliasMarkerLength = sizeof AliasMarker - 1;

/// How a marked line's candidates are resolved, one at a time: ResolveHost's contract for an IPv4 line,
/// ResolveHost6's for an IPv6 line. May be called on several threads at once for different lines.
using HostResolver = Resolution (*)(const char* name, SocketAddress& address);
using HostResolver6 = Resolution (*)(const char* name, IPv6Address& address);

/// A marked line taken apart (one line without its line break). Its address field is everything before
/// its first blank, tab or "#", and is empty when the line begins with a blank or tab; the rest of the
/// line, from that character on, is kept byte for byte.
struct MarkedLine {
    int TailStart = 0;              ///< where the kept part begins: the address field is [0, TailStart)
    nxCore::StringArray Candidates; ///< the names after the marker, in order
    /// The address field is IPv6 (IsIPv6Field): the line takes IPv6 addresses; otherwise IPv4 ones.
    bool IPv6 = false;
    nxCore::String Zone; ///< an IPv6 field's zone index, without its "%"; empty when it has none
};

/// Whether `line` is marked, and if so its parts. A line is marked when its comment (from its first "#")
/// holds AliasMarker and its first character other than blank or tab is not "#": a commented-out entry
/// stays as it is. The candidates are split at blanks, tabs, commas and semicolons; quotes and
/// backslashes are kept. The address field tells the line's family.
bool ParseMarkedLine(const nxCore::String& line, MarkedLine& parsed);

/// What a marked line's lookups gave.
struct LineLookup {
    SocketAddress Address = {}; ///< an IPv4 line's
    IPv6Address Address6 = {};  ///< an IPv6 line's
    bool IPv6 = false;          ///< the line is IPv6
    /// The candidate that resolved; -1 when none did (the address is then 127.0.0.1, or ::1 on an IPv6
    /// line) or there is none (0.0.0.0, or ::).
    int Candidate = -1;
    /// The candidates the resolver could not answer for, as they are written, in order and joined by ", ".
    /// When none resolved and one of them got no answer, the line is kept as it is: it may well name a host
    /// that a resolver that answers knows.
    nxCore::String Unanswered;

    /// Whether the line stays as it is because none of its candidates resolved and some got no answer.
    bool KeepsLine() const { return Candidate < 0 && Unanswered.GetLength() > 0; }
};

/// Resolves the line's candidates in order, with the resolver of its family, until one gives an address;
/// no candidate after it is looked up.
LineLookup ResolveCandidates(const MarkedLine& parsed, HostResolver resolve,
                             HostResolver6 resolve6 = ResolveHost6);

/// Whether ResolveCandidates with the system's resolvers would ask them for a name: some candidate is a
/// name (ResolvesByText) and no literal address of the line's family comes before it.
bool NeedsLookup(const MarkedLine& parsed);

/// The text a lookup puts in a line's address field: the address in dotted decimal, or in canonical IPv6
/// form followed by the field's zone index, if it has one: the zone is the user's, and a later run needs it
/// when the address is link-local again.
nxCore::String LookupAddressText(const MarkedLine& parsed, const LineLookup& lookup);

/// The marked line with its address field replaced by the text of the looked-up address; the line as it is
/// when its lookup keeps it (LineLookup::KeepsLine).
nxCore::String RewriteMarkedLine(const nxCore::String& line, const MarkedLine& parsed,
                                 const LineLookup& lookup);

/// The line to store in place of `line`: an unmarked line comes back as it is (sharing its text); a
/// marked one gets the address of its first candidate that resolves, 127.0.0.1 (an IPv6 line: ::1) when
/// none does and every one was answered as no such name, 0.0.0.0 (::) when it has none; it stays as it is
/// when none resolves and the resolver could not answer for one of them.
nxCore::String RewriteAliasLine(const nxCore::String& line, HostResolver resolve = ResolveHost,
                                HostResolver6 resolve6 = ResolveHost6);
