// The marked hosts-file line: a comment with "Wayfindermark:" and candidate names, and its rewriting.
#pragma once

#include "core/text/String.h"
#include "tool/Resolve.h"

/// The text that marks a line, searched case-sensitively from the line's first "#" on.
inline constexpr char AliasMarker[] = "Wayfindermark:";

/// How RewriteAliasLine resolves one candidate; ResolveHost's contract.
using HostResolver = bool (*)(const char* name, SocketAddress& address);

/// The line to store in place of `line` (one line without its line break). A line is marked when its
/// comment (from its first "#") holds AliasMarker. An unmarked line comes back as it is (sharing its text).
/// For a marked line, the candidates after the marker (split at blanks, tabs, commas and semicolons,
/// quotes and backslashes kept) are resolved in order until one succeeds, and the line's address field is
/// replaced by the address text: the first resolved address, 127.0.0.1 when none resolves, 0.0.0.0 when
/// there is no candidate. The address field is everything before the first blank or tab; it ends at the
/// first "#" instead when the line has neither, or when the rest from that blank on would hold no "#"
/// before the marker, so the line stays marked. Everything after the address field stays byte for byte.
nxCore::String RewriteAliasLine(const nxCore::String& line, HostResolver resolve = ResolveHost);
