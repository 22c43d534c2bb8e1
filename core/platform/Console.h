// Console presence of the process.
#pragma once

namespace nxCore::Platform {

/// True when the process is attached to a console: Windows asks GetConsoleCP (non-zero), POSIX asks
/// whether standard input, output or error is a terminal.
bool HasConsole();

} // namespace nxCore::Platform
