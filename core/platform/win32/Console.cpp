// Win32 console presence: the process has a console when the console's input code page is known.
#include "core/platform/Console.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

bool HasConsole() {
    return GetConsoleCP() != 0;
}

} // namespace nxCore::Platform
