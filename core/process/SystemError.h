// The system's error codes as the library's callers see them: the last one, and the system's own words.
#pragma once

#include "core/platform/SystemError.h"
#include "core/text/String.h"

namespace nxCore {

using Platform::LastSystemError;

/// The system's own words for `error`, without a final period: "Read-only file system", "Access is
/// denied".
String SystemErrorText(int error);

} // namespace nxCore
