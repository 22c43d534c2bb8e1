// The marked hosts-file line: a comment with "Wayfindermark:" and candidate names, and its rewriting.
// The pass uses the steps one by one (ParseMarkedLine, ResolveCandidates, RewriteMarkedLine) so that its
// lines can be looked up together; RewriteAliasLine is the same three steps for one line on its own.
#pragma once

#include <cstdint>

#include "core/text/Array.h"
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

/// How the probe of a candidate's port ended (ProbeRule).
enum class ProbeOutcome {
    Answered,    ///< the connection completed: the candidate counts
    Refused,     ///< the connection was refused: nothing listens on the port
    Unreachable, ///< the system could not send the connection there
    TimedOut,    ///< no answer came within the limit
    NoSocket,    ///< no socket could be had for the probe
    NoPort,      ///< the text after the ":" is no port (CandidatePort::Invalid): the name is not looked up
};

/// One candidate's probe, in the order the candidates were tried.
struct CandidateProbe {
    int Candidate = 0; ///< its position among the line's candidates
    ProbeOutcome Outcome = ProbeOutcome::Answered;
    int Milliseconds = 0; ///< the limit the probe had
};

/// What a marked line's lookups gave.
struct LineLookup {
    SocketAddress Address = {}; ///< an IPv4 line's
    IPv6Address Address6 = {};  ///< an IPv6 line's
    bool IPv6 = false;          ///< the line is IPv6
    /// The candidate that counted (it resolved and, when probed, answered); -1 when none did (the address
    /// is then 127.0.0.1, or ::1 on an IPv6 line) or there is none (0.0.0.0, or ::).
    int Candidate = -1;
    /// The candidates the resolver could not answer for, as they are written, in order and joined by ", ".
    /// When none counted and one of them got no answer, the line is kept as it is: it may well name a host
    /// that a resolver that answers knows.
    nxCore::String Unanswered;
    /// The probes of the candidates' ports, in order; none without a probe.
    nxCore::Array<CandidateProbe> Probes;

    /// Whether some probe could not be made (NoSocket): what its port would say is as unknown as a lookup
    /// without an answer.
    bool HasUnmadeProbe() const;
    /// Whether the line stays as it is because none of its candidates counted and some got no answer or
    /// could not be probed.
    bool KeepsLine() const { return Candidate < 0 && (Unanswered.GetLength() > 0 || HasUnmadeProbe()); }
};

/// Tries a TCP connection to the address `found` holds (of its family) at `port`, waiting at most
/// `milliseconds`; Refused, Unreachable, TimedOut or NoSocket when it does not complete. May be called on
/// several threads at once.
using PortProber = ProbeOutcome (*)(const LineLookup& found, uint16_t port, int milliseconds);

/// How long a probe waits for its connection unless told otherwise.
inline constexpr int DefaultProbeMilliseconds = 1000;

/// Whether a candidate written with a port must answer on it to count.
struct ProbeRule {
    /// Null: a port after a name is ignored, and a candidate counts when it resolves. Otherwise a candidate
    /// with a port counts only when this, given the address its lookup found, answers; one whose port is
    /// no port (CandidatePort::Invalid) never counts.
    PortProber Probe = nullptr;
    int Milliseconds = DefaultProbeMilliseconds;
};

/// The platform's probe: a TCP connection closed at once, nothing sent (TryConnectIPv4, TryConnectIPv6).
ProbeOutcome ProbePort(const LineLookup& found, uint16_t port, int milliseconds);

/// Resolves the line's candidates in order, with the resolver of its family, until one counts (ProbeRule):
/// each is looked up once and probed at most once, and no candidate after the one that counts is tried.
LineLookup ResolveCandidates(const MarkedLine& parsed, HostResolver resolve,
                             HostResolver6 resolve6 = ResolveHost6, const ProbeRule& probe = {});

/// Whether ResolveCandidates with the system's resolvers and `probe` would wait on the network before the
/// line is decided: it would ask the resolver for a name (ResolvesByText) or probe a port before a literal
/// address of the line's family counts.
bool AsksTheNetwork(const MarkedLine& parsed, const ProbeRule& probe = {});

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
