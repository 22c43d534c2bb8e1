// POSIX: no system log of the Windows kind; the journal takes a service's output as it is.
#include "core/platform/SystemLog.h"

namespace nxCore::Platform {

bool OutputReachesNobody() {
    return false;
}

bool WriteSystemLog(const char*, SystemLogKind, uint32_t, const char*) {
    return false;
}

} // namespace nxCore::Platform
