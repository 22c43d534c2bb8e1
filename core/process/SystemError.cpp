// The system's words for an error code, as a String.
#include "core/process/SystemError.h"

namespace nxCore {

String SystemErrorText(int error) {
    char text[512];
    Platform::DescribeSystemError(error, text, sizeof text);
    return String(text);
}

} // namespace nxCore
