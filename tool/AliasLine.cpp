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

LineLookup ResolveCandidates(const MarkedLine& parsed, HostResolver resolve, HostResolver6 resolve6) {
    LineLookup lookup;
    InitAddress(lookup.Address);
    lookup.IPv6 = parsed.IPv6;
    const StringArray& candidates = parsed.Candidates;
    for (int i = 0; i < candidates.GetSize(); ++i) {
        const char* name = candidates.GetAt(i).GetString();
        const Resolution outcome =
            parsed.IPv6 ? resolve6(name, lookup.Address6) : resolve(name, lookup.Address);
        if (outcome == Resolution::Found) {
            lookup.Candidate = i;
            break;
        }
        if (outcome == Resolution::NoAnswer)
            lookup.Unanswered = lookup.Unanswered.GetLength() > 0
                                    ? Concat(lookup.Unanswered, Concat(", ", candidates.GetAt(i)))
                                    : candidates.GetAt(i);
    }
    return lookup;
}

bool NeedsLookup(const MarkedLine& parsed) {
    for (const String& candidate : parsed.Candidates) {
        Resolution outcome;
        if (!ResolvesByText(candidate.GetString(), parsed.IPv6, outcome))
            return true;
        if (outcome == Resolution::Found)
            return false;
    }
    return false;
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
