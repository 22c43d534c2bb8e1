// POSIX standard output: bytes are never translated; a pipe without a reader gives a write error.
#include "core/platform/StandardOutput.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace nxCore::Platform {

const char ConsoleLineEnd[] = "\n";

void PrepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool GoesToJournal(StandardStream stream) {
    // "<device>:<inode>" of the stream systemd connected to the journal; a stream redirected since is
    // another file.
    const char* named = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    // NOLINTNEXTLINE(cert-err34-c): a value that does not convert names no stream, and fstat rejects it
    if (!named || std::sscanf(named, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status {};
    return fstat(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, &status) == 0 &&
           status.st_dev == device && status.st_ino == inode;
}

} // namespace nxCore::Platform
