// Win32 paths: the shell's own join and canonical form, from shlwapi loaded on first use (CombinePath's
// callers need them; the default hosts file's path is joined without them).
#include "core/platform/Path.h"

#include "core/platform/win32/Windows.h"

#include "core/platform/win32/SystemLibrary.h"

namespace nxCore::Platform {

namespace {

bool Fits(const char* text) {
    return !text || lstrlenA(text) < MaxPath;
}

bool Fail(char* result) {
    result[0] = '\0';
    return false;
}

} // namespace

bool JoinPath(const char* directory, const char* relative, char* result) {
    // The shell converts its inputs into buffers of MAX_PATH characters: longer ones are refused here.
    if (!Fits(directory) || !Fits(relative))
        return Fail(result);
    static const auto combine = Win32::SystemFunction<decltype(PathCombineA)>("shlwapi.dll", "PathCombineA");
    if (!combine(result, directory ? directory : "", relative ? relative : ""))
        return Fail(result);
    return true;
}

bool CanonicalizePath(const char* path, char* result) {
    if (!Fits(path))
        return Fail(result);
    static const auto canonicalize =
        Win32::SystemFunction<decltype(PathCanonicalizeA)>("shlwapi.dll", "PathCanonicalizeA");
    if (!canonicalize(result, path ? path : ""))
        return Fail(result);
    return true;
}

} // namespace nxCore::Platform
