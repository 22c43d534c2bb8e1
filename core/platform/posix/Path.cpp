// POSIX paths: the portable rules, which give the Windows shell's results for the paths we pass.
#include "core/platform/Path.h"

namespace nxCore::Platform {

bool JoinPath(const char* directory, const char* relative, char* result) {
    return PathRules::Join(directory, relative, result);
}

bool CanonicalizePath(const char* path, char* result) {
    return PathRules::Canonicalize(path, result);
}

} // namespace nxCore::Platform
