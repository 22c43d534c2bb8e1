// Win32 standard output: the C runtime's stream switched from text to binary mode.
#include "core/platform/StandardOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace nxCore::Platform {

void MakeStandardOutputBinary() {
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace nxCore::Platform
