// Print: the library's one way of writing a message for the user, to standard output or standard error,
// with the priority a journal sorts it by.
#pragma once

#include "core/platform/StandardOutput.h"
#include "core/text/String.h"

namespace nxCore {

/// Makes standard output pass every byte unchanged and a write nobody reads fail instead of ending the
/// process; call before the first Print.
using Platform::PrepareStandardOutput;

/// What ends a line of a message on this platform; messages carry it themselves.
using Platform::ConsoleLineEnd;

/// Formats a printf-style message and writes it to stdout with one write call, up to its first NUL
/// character; nothing is appended (callers end their messages with ConsoleLineEnd). Messages of up to 255
/// characters need no heap; longer ones are formatted again into heap buffers of 512, 1,024, ...
/// 1,048,576 bytes, so a message is cut to its first 1,048,575 characters. When the heap refuses a
/// buffer, the message is cut to what the attempt before rendered (its first 255 characters at least),
/// never lost. A message that cannot be rendered at all writes what the largest attempt rendered before
/// the error. The stream's modes are left as they are and it is not flushed; write errors are ignored.
/// Keeps no state and takes no lock of its own: the stream's locking keeps concurrent messages whole.
void Print(const char* format, ...) NX_PRINTF_FORMAT(1, 2);

/// How much a message matters, for a log that sorts lines by it: the syslog priorities that the journal
/// reads from a "<n>" before a line.
enum class MessageLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

/// Print of one line at a level: where standard output goes to the system's journal (GoesToJournal) the
/// line begins with "<n>", so that the journal files it at that priority; elsewhere exactly Print.
void PrintAt(MessageLevel level, const char* format, ...) NX_PRINTF_FORMAT(2, 3);
/// PrintAt to standard error.
void PrintErrorAt(MessageLevel level, const char* format, ...) NX_PRINTF_FORMAT(2, 3);

} // namespace nxCore
