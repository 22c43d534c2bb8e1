// What a run tells its user: the one message of its outcome and, when asked, the lines it changed; on
// standard error, why it failed, which lines it kept for want of an answer and what it ignored. Each line
// carries its priority where the output goes to the journal.
#pragma once

#include <cstdint>

#include "core/text/String.h"
#include "tool/HostsUpdate.h"

/// Prints the one message of `outcome` for the file at `path` and returns the exit status: 0 done or
/// nothing to do, -1 the file could not be read or written; a dry run's 1 when something would change.
/// For each copy an earlier or this run's save left (TidyLeftovers), one more sentence on the same line
/// says where it is and what it and the file hold.
int ReportOutcome(HostsUpdate outcome, const nxCore::String& path, const nxCore::Array<LeftCopy>& copies);

/// The program's name, as lines on standard error begin with it.
inline constexpr char ProgramName[] = "wayfindermark";
/// The source of its entries in the system's log, as the installer registers it.
inline constexpr char EventSource[] = "Wayfindermark";

/// Prints one line per changed marked line ("line 12: 192.0.2.10 -> 198.51.100.7 (nas-home)") and per line
/// kept for want of an answer ("line 3: kept 192.0.2.10 (no answer for nas-office, nas-home)"), in the
/// order of their numbers, and once that line ends were changed.
void ReportChanges(const TextChanges& changes);

/// One line on standard error when marked lines were kept because the resolver gave no answer for their
/// candidates, naming them, so that the journal shows it without -v.
void ReportKeptLines(const nxCore::String& path, const TextChanges& changes);

/// For a run that could not read or write the file (Unreadable, Unwritable, Damaged), one line on standard
/// error with the step and the system's own reason: "wayfindermark: /etc/hosts: creating the temporary
/// file in /etc: Read-only file system". Nothing for any other outcome.
void ReportFailure(HostsUpdate outcome, const nxCore::String& path, const PassFailure& failure);

/// One line on standard error about an argument the run ignores: "ignoring unknown option '--dryrun'", or
/// with an empty `what` and words after it, "ignoring '--probe-timeout' without -p".
void ReportIgnoredArgument(const char* what, const nxCore::String& argument, const char* after = "");

/// From here on, every line the reports above print is also kept, as printed, for the system's log.
void StartTranscript();
/// The lines kept since StartTranscript, each with its line end.
const nxCore::String& Transcript();

/// The event of the system's log that tells an outcome: the source's message file (tool/EventMessages.mc) has
/// one message of this number for each, all of them the transcript.
uint32_t EventIdOf(HostsUpdate outcome);
