// The system's own log of what programs did, where an administrator looks when a program runs unseen: the
// Windows event log. POSIX needs none, as a service's output goes to the journal.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// Whether what the process writes to standard output reaches nobody: Windows, where a program that the
/// Task Scheduler starts has no console, or one whose window nobody sees; never on POSIX.
bool OutputReachesNobody();

/// The kinds of entry the system's log tells apart.
enum class SystemLogKind { Information, Warning, Error };

/// Adds an entry to the system's application log under `source`: Windows ReportEventA with `eventId` and
/// `text` as its one insertion string (the source's message file, registered under the log's key, turns
/// them into the entry's words). False when it cannot; POSIX has no such log and returns false.
bool WriteSystemLog(const char* source, SystemLogKind kind, uint32_t eventId, const char* text);

} // namespace nxCore::Platform
