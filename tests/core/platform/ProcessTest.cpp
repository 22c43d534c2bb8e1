// The platform's process services: the system folder to fall back on when the shell cannot say.
#include "core/platform/Process.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/ScopedVariable.h"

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
