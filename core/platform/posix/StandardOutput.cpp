// POSIX standard output: bytes are never translated; a pipe without a reader gives a write error.
#include "core/platform/StandardOutput.h"

#include <csignal>

namespace nxCore::Platform {

const char ConsoleLineEnd[] = "\n";

void PrepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace nxCore::Platform
