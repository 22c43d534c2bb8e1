// The system's error codes: the code the calling thread's last failed call left, and the system's own words
// for a code.
#pragma once

#include <cstddef>

namespace nxCore::Platform {

/// The error code of the calling thread's last failed system call (POSIX errno, Windows GetLastError).
int LastSystemError();

/// The system's own words for `error` (POSIX strerror, Windows FormatMessage from the system's table)
/// into `text`, at most `size` bytes with the NUL, without a final period or line end; a text naming the
/// number when the system has none.
void DescribeSystemError(int error, char* text, size_t size);

} // namespace nxCore::Platform
