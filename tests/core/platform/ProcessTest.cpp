// The platform's process services: the system folder, and the one to fall back on when the system cannot say.
#include "core/platform/Process.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/ScopedVariable.h"

#ifdef _WIN32
#include "core/platform/win32/Windows.h"
#endif

using namespace nxCore::Platform;
using namespace nxTest;

// Only Windows can fail to report its system folder; the fallback follows SystemRoot, then the usual
// place. POSIX has one fixed folder.
TEST(FallbackSystemFolder, FallsBackToSystemRootAndThenToTheUsualPlace) {
    char buffer[SystemFolderSize];
#ifdef _WIN32
    {
        const ScopedVariable root("SystemRoot", R"(X:\Root)");
        GetFallbackSystemFolder(buffer);
        EXPECT_STREQ(buffer, R"(X:\Root\System32)");
    }
    {
        const ScopedVariable root("SystemRoot", R"(X:\Root\)");
        GetFallbackSystemFolder(buffer);
        EXPECT_STREQ(buffer, R"(X:\Root\System32)");
    }
    {
        const std::string tooLong = "X:\\" + std::string(250, 'r');
        const ScopedVariable root("SystemRoot", tooLong.c_str());
        GetFallbackSystemFolder(buffer);
        EXPECT_STREQ(buffer, R"(C:\Windows\System32)");
    }
    {
        const ScopedVariable root("SystemRoot", nullptr);
        GetFallbackSystemFolder(buffer);
        EXPECT_STREQ(buffer, R"(C:\Windows\System32)");
    }
#else
    GetFallbackSystemFolder(buffer);
    EXPECT_STREQ(buffer, "/etc");
#endif
}

#ifdef _WIN32
// The system folder is the one the system's own DLLs are loaded from (the shell's CSIDL_SYSTEM).
TEST(SystemFolder, IsTheFolderOfTheSystemsDlls) {
    char folder[SystemFolderSize];
    GetSystemFolder(folder);
    char kernel[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(GetModuleHandleA("kernel32.dll"), kernel, MAX_PATH);
    const std::string kernelPath(kernel, length);
    EXPECT_EQ(lstrcmpiA(kernelPath.substr(0, kernelPath.find_last_of('\\')).c_str(), folder), 0)
        << kernelPath << " vs " << folder;
}
#endif
