// The Win32 backend's system DLLs loaded on first use: found in the system folder, and a missing one or a
// missing function reported rather than called.
#ifdef _WIN32

#include "core/platform/win32/SystemLibrary.h"

#include "core/platform/win32/Windows.h"

#include <gtest/gtest.h>
#include <string>

using namespace nxCore::Platform::Win32;

namespace {

// The module's folder without its trailing backslash, the form in which GetSystemDirectoryA gives
// the system folder, so the two can be compared whole.
std::string FolderOf(HMODULE module) {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

// The call fills path before the string's constructor reads it, and its result is the length
// without the NUL; a failure returns 0 and so gives an empty string.
std::string SystemDirectory() {
    char path[MAX_PATH] = "";
    return std::string(path, GetSystemDirectoryA(path, MAX_PATH));
}

} // namespace

TEST(SystemLibrary, LoadsEachLazyLibraryFromTheSystemFolder) {
    for (const char* library : {"shlwapi.dll", "user32.dll"}) {
        SCOPED_TRACE(library);
        HMODULE module = LoadSystemLibrary(library);
        ASSERT_NE(module, nullptr);
        // Compared without regard to case, since Windows may spell one folder as System32 in one
        // place and system32 in another.
        EXPECT_EQ(lstrcmpiA(FolderOf(module).c_str(), SystemDirectory().c_str()), 0);
    }
}

TEST(SystemLibrary, FindsTheFunctionTheLibraryExports) {
    HMODULE module = LoadSystemLibrary("shlwapi.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(FindSystemFunction("shlwapi.dll", "PathCombineA"), GetProcAddress(module, "PathCombineA"));
    const auto combine = SystemFunction<decltype(PathCombineA)>("shlwapi.dll", "PathCombineA");
    char joined[MAX_PATH] = "";
    // The "b" step and the ".." after it cancel, leaving C:\a\c; PathCombineA returns null on
    // failure.
    ASSERT_NE(combine(joined, R"(C:\a)", R"(b\..\c)"), nullptr);
    EXPECT_STREQ(joined, R"(C:\a\c)");
}

TEST(SystemLibrary, MissingLibraryOrFunctionGivesNullAndTheSystemsReason) {
    // Cleared first, so that the code read below cannot be left over from an earlier call.
    SetLastError(0);
    EXPECT_EQ(FindSystemFunction("nxcore-no-such-library.dll", "Anything"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(FindSystemFunction("shlwapi.dll", "NoSuchFunctionOfTheShell"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

#endif
