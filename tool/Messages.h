// What a run tells its user: the one message of its outcome and, when asked, the lines it changed.
#pragma once

#include "core/text/String.h"
#include "tool/HostsUpdate.h"

/// Prints the one message of `outcome` for the file at `path` and returns the exit status: 0 done or
/// nothing to do, -1 the file could not be read or written; a dry run's 1 when something would change.
/// For each copy an earlier or this run's save left (TidyEarlierSaves), one more sentence on the same line
/// says where it is and what it and the file hold.
int ReportOutcome(HostsUpdate outcome, const nxCore::String& path, const nxCore::Array<LeftCopy>& copies);

/// Prints one line per changed marked line ("line 12: 192.0.2.10 -> 198.51.100.7 (nas-home)"), and once
/// that line ends were changed.
void ReportChanges(const TextChanges& changes);
