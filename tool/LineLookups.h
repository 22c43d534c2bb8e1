// The lookups of a pass: the marked lines resolved at the same time, each line's candidates in order.
#pragma once

#include "core/text/Array.h"
#include "tool/AliasLine.h"
#include "tool/HostsText.h"

/// At most this many lines are looked up at the same time; further lines wait for one of them to end.
/// Each line in flight is a thread of its own, most of the time waiting on the name server or a probe, so
/// a network whose name server swallows queries costs one lookup's timeout for up to this many lines that
/// ask it, and ports that never answer one probe's limit. The
/// bound keeps a file of thousands of marked lines from starting thousands of threads and sending as many
/// queries at once.
inline constexpr int MaxLookupsInFlight = 1024;

/// Gives every line the Lookup of its candidates, exactly as ResolveCandidates would one line after the
/// other: each line's candidates in order, none after the first that counts, the same name on several
/// lines looked up (and probed) once per line. A line that asks the network nothing (AsksTheNetwork) is
/// resolved on the calling thread; the others, up to `inFlight` at once (at most MaxLookupsInFlight), on
/// the calling thread and threads of the library's own. No such line or one, or `inFlight` 1, starts no
/// thread. A thread that cannot start leaves its share to the others. The sockets must have been started;
/// no lock is held while a lookup runs.
void ResolveLines(nxCore::Array<HostsLine>& lines, HostResolver resolve, int inFlight = MaxLookupsInFlight,
                  HostResolver6 resolve6 = ResolveHost6, const ProbeRule& probe = {});
