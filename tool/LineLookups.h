// The lookups of a pass: the marked lines resolved at the same time, each line's candidates in order.
#pragma once

#include "core/text/Array.h"
#include "tool/AliasLine.h"
#include "tool/HostsText.h"

/// At most this many lines are looked up at the same time; further lines wait for one of them to end.
/// Each line in flight is a thread of its own, most of the time waiting on the name server; 64 covers the
/// marked lines of any hosts file met in practice in one round, so a network whose name server swallows
/// queries costs one lookup's timeout, not one per sixteen lines.
inline constexpr int MaxLookupsInFlight = 64;

/// Gives every line the Lookup of its candidates, exactly as ResolveCandidates would one line after the
/// other: each line's candidates in order, none after the first that resolves, the same name on several
/// lines looked up once per line. Up to `inFlight` lines (at most MaxLookupsInFlight) are looked up at
/// once, on the calling thread and threads of the library's own; one line or none, or `inFlight` 1,
/// starts no thread. A thread that cannot start leaves its share to the others. The sockets must have been
/// started; no lock is held while a lookup runs.
void ResolveLines(nxCore::Array<HostsLine>& lines, HostResolver resolve, int inFlight = MaxLookupsInFlight,
                  HostResolver6 resolve6 = ResolveHost6);
