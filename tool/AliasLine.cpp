// Rewriting of marked hosts-file lines.
#include "tool/AliasLine.h"

#include <cstring>

#include "core/text/Tokenize.h"

using namespace nxCore;

namespace {

// Where the kept part of a marked line begins: at its first blank or tab, as long as a "#" still comes
// before the marker from there. Otherwise (no blank or tab at all, or the first one inside the marked
// comment) the address field ends at the comment start, so the rewrite never drops or cuts into the comment
// that marks the line and every later run replaces the same field again.
int TailStart(const String& line, int commentStart, int marker) {
    const int blank = line.FindOneOf(" \t");
    if (blank >= 0 && blank < commentStart)
        return blank;
    if (blank >= 0 && blank < marker && std::memchr(line.GetString() + blank, '#', marker - blank))
        return blank;
    return commentStart;
}

} // namespace

String RewriteAliasLine(const String& line, HostResolver resolve) {
    const int commentStart = line.Find('#');
    if (commentStart < 0)
        return line;
    const int marker = line.Find(AliasMarker, commentStart);
    if (marker < 0)
        return line;

    StringArray candidates;
    Tokenize(line.Mid(marker + static_cast<int>(sizeof AliasMarker - 1)), candidates, " \t,;");
    SocketAddress address;
    InitAddress(address);
    for (const String& candidate : candidates) {
        if (resolve(candidate.GetString(), address))
            break;
    }

    return Concat(AddressToText(address), line.Mid(TailStart(line, commentStart, marker)));
}
