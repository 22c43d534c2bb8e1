// Win32 standard output: the C runtime's stream switched from text to binary mode (a write to a pipe
// without a reader already fails there without ending the process).
#include "core/platform/StandardOutput.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace nxCore::Platform {

const char ConsoleLineEnd[] = "\r\n";

void PrepareStandardOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool GoesToJournal(StandardStream) {
    return false;
}

} // namespace nxCore::Platform
