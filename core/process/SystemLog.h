// The system's log of what programs did, as the library's callers see it.
#pragma once

#include "core/platform/SystemLog.h"

namespace nxCore {

using Platform::OutputReachesNobody;
using Platform::SystemLogKind;
using Platform::WriteSystemLog;

} // namespace nxCore
