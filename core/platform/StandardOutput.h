// Standard output: its byte mode, what a failed write to it does, and the platform's end of a line.
#pragma once

namespace nxCore::Platform {

/// Makes standard output and standard error pass every byte through unchanged, and makes a write that cannot
/// be delivered (a pipe whose reader has gone away) fail like any other write error instead of ending the
/// process. The Windows C runtime opens standard output in text mode, which writes each LF as CR LF, so a
/// message ending in "\r\n" would come out as "\r\r\n"; POSIX never changes the bytes, but ends a process
/// that writes to such a pipe unless the signal for it is ignored, which this does for the whole process.
/// Call before the first output.
void PrepareStandardOutput();

/// What ends a line of console output on this platform: "\r\n" on Windows, "\n" on POSIX.
extern const char ConsoleLineEnd[];

/// The standard streams a message can go to.
enum class StandardStream { Output, Error };

/// Whether the stream is connected to the system's journal, which sorts lines by the priority a "<n>"
/// before each gives them: POSIX, where systemd's JOURNAL_STREAM names the device and inode of the stream
/// it connected (and still is, when this stream is that one); never on Windows.
bool GoesToJournal(StandardStream stream);

} // namespace nxCore::Platform
