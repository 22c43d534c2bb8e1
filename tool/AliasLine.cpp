// Rewriting of marked hosts-file lines.
#include "tool/AliasLine.h"

#include "core/text/Tokenize.h"

using namespace nxCore;

namespace {

// A line whose first character other than blank or tab is "#" is a commented-out entry.
bool IsCommentedOut(const String& line) {
    const char* text = line.GetString();
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == '#';
}

} // namespace

bool ParseMarkedLine(const String& line, MarkedLine& parsed) {
    const int commentStart = line.Find('#');
    if (commentStart < 0)
        return false;
    const int marker = line.Find(AliasMarker, commentStart);
    if (marker < 0 || IsCommentedOut(line))
        return false;
    // The address field ends at the first blank, tab or "#": never inside the comment that marks the
    // line, so the rewrite keeps the comment whole and every later run replaces the same field.
    parsed.TailStart = line.FindOneOf(" \t#");
    Tokenize(line.Mid(marker + AliasMarkerLength), parsed.Candidates, " \t,;");
    parsed.Zone = String();
    parsed.IPv6 = IsIPv6Field(line.Left(parsed.TailStart), parsed.Zone);
    return true;
}

namespace {

void NoteUnanswered(LineLookup& lookup, const String& candidate) {
    lookup.Unanswered =
        lookup.Unanswered.GetLength() > 0 ? Concat(lookup.Unanswered, Concat(", ", candidate)) : candidate;
}

// Whether the candidate that resolved into `lookup` counts: without a port to probe it does; with one, when
// the probe answers, which is noted either way.
bool Counts(LineLookup& lookup, int candidate, CandidatePort port, uint16_t number, const ProbeRule& probe) {
    if (port == CandidatePort::None)
        return true;
    const ProbeOutcome outcome = probe.Probe(lookup, number, probe.Milliseconds);
    lookup.Probes.Add({candidate, outcome, probe.Milliseconds});
    return outcome == ProbeOutcome::Answered;
}

// The port a candidate is probed on: none unless the probe is on.
CandidatePort ProbedPort(const char* name, const ProbeRule& probe, uint16_t& port) {
    return probe.Probe && name ? PortOf(name, port) : CandidatePort::None;
}

} // namespace

LineLookup ResolveCandidates(const MarkedLine& parsed, HostResolver resolve, HostResolver6 resolve6,
                             const ProbeRule& probe) {
    LineLookup lookup;
    InitAddress(lookup.Address);
    lookup.IPv6 = parsed.IPv6;
    const StringArray& candidates = parsed.Candidates;
    for (int i = 0; i < candidates.GetSize(); ++i) {
        const char* name = candidates.GetAt(i).GetString();
        uint16_t port = 0;
        const CandidatePort hasPort = ProbedPort(name, probe, port);
        if (hasPort == CandidatePort::Invalid) {
            lookup.Probes.Add({i, ProbeOutcome::NoPort, probe.Milliseconds});
            continue;
        }
        const Resolution outcome =
            parsed.IPv6 ? resolve6(name, lookup.Address6) : resolve(name, lookup.Address);
        if (outcome == Resolution::Found && Counts(lookup, i, hasPort, port, probe)) {
            lookup.Candidate = i;
            return lookup;
        }
        if (outcome == Resolution::NoAnswer)
            NoteUnanswered(lookup, candidates.GetAt(i));
    }
    // A candidate that resolved but did not answer its probe left its address behind; one that the probe
    // passed over (no port) was never looked up. Otherwise the resolvers left the fallback.
    if (lookup.Probes.GetSize() > 0) {
        lookup.Address.Address = FallbackIPv4();
        lookup.Address6 = FallbackIPv6();
    }
    return lookup;
}

bool LineLookup::HasUnmadeProbe() const {
    for (const CandidateProbe& probe : Probes)
        if (probe.Outcome == ProbeOutcome::NoSocket)
            return true;
    return false;
}

bool AsksTheNetwork(const MarkedLine& parsed, const ProbeRule& probe) {
    for (const String& candidate : parsed.Candidates) {
        uint16_t port = 0;
        const CandidatePort hasPort = ProbedPort(candidate.GetString(), probe, port);
        if (hasPort == CandidatePort::Invalid)
            continue;
        Resolution outcome;
        if (!ResolvesByText(candidate.GetString(), parsed.IPv6, outcome))
            return true;
        if (outcome == Resolution::Found)
            return hasPort == CandidatePort::Given;
    }
    return false;
}

ProbeOutcome ProbePort(const LineLookup& found, uint16_t port, int milliseconds) {
    const ConnectOutcome outcome = found.IPv6 ? TryConnectIPv6(found.Address6, port, milliseconds)
                                              : TryConnectIPv4(found.Address.Address, port, milliseconds);
    switch (outcome) {
    case ConnectOutcome::Connected:
        return ProbeOutcome::Answered;
    case ConnectOutcome::Refused:
        return ProbeOutcome::Refused;
    case ConnectOutcome::Unreachable:
        return ProbeOutcome::Unreachable;
    case ConnectOutcome::TimedOut:
        return ProbeOutcome::TimedOut;
    case ConnectOutcome::NoSocket:
        break;
    }
    return ProbeOutcome::NoSocket;
}

String LookupAddressText(const MarkedLine& parsed, const LineLookup& lookup) {
    if (!lookup.IPv6)
        return AddressToText(lookup.Address);
    String text = IPv6AddressToText(lookup.Address6);
    if (parsed.Zone.GetLength() == 0)
        return text;
    return Concat(text, Concat("%", parsed.Zone));
}

String RewriteMarkedLine(const String& line, const MarkedLine& parsed, const LineLookup& lookup) {
    if (lookup.KeepsLine())
        return line;
    return Concat(LookupAddressText(parsed, lookup), line.Mid(parsed.TailStart));
}

String RewriteAliasLine(const String& line, HostResolver resolve, HostResolver6 resolve6) {
    MarkedLine parsed;
    if (!ParseMarkedLine(line, parsed))
        return line;
    return RewriteMarkedLine(line, parsed, ResolveCandidates(parsed, resolve, resolve6));
}
