// POSIX console presence: a terminal on any of the three standard descriptors counts as a console.
#include "core/platform/Console.h"

#include <unistd.h>

namespace nxCore::Platform {

bool HasConsole() {
    return isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO);
}

} // namespace nxCore::Platform
