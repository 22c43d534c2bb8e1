// POSIX error codes: errno and strerror_r.
#include "core/platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nxCore::Platform {

namespace {

// The two strerror_r there are: the XSI one returns a status and fills the buffer, the GNU one returns the
// text, which may lie elsewhere.
[[maybe_unused]] const char* TextOf(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* TextOf(const char* text, const char*) {
    return text;
}

} // namespace

int LastSystemError() {
    return errno;
}

void DescribeSystemError(int error, char* text, size_t size) {
    if (size == 0)
        return;
    char buffer[256] = "";
    const char* words = TextOf(strerror_r(error, buffer, sizeof buffer), buffer);
    if (words && *words)
        std::snprintf(text, size, "%s", words);
    else
        std::snprintf(text, size, "error %d", error);
}

} // namespace nxCore::Platform
