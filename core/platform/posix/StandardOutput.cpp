// POSIX standard output: bytes are never translated.
#include "core/platform/StandardOutput.h"

namespace nxCore::Platform {

void MakeStandardOutputBinary() {}

} // namespace nxCore::Platform
