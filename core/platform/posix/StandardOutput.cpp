// POSIX standard output: bytes are never translated; a pipe without a reader gives a write error.
#include "core/platform/StandardOutput.h"

#include <csignal>

namespace nxCore::Platform {

void PrepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace nxCore::Platform
