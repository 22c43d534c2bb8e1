// Portable path rules of the Windows shell: joining and canonical form over backslash-separated text.
#include "core/platform/Path.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace nxCore::Platform::PathRules {
namespace {

constexpr char Separator = '\\';

std::string_view View(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':';
}

bool IsUnc(std::string_view path) {
    return path.size() >= 2 && path[0] == Separator && path[1] == Separator;
}

// Neither on a drive nor rooted at a backslash.
bool IsRelative(std::string_view path) {
    return !HasDrive(path) && (path.empty() || path[0] != Separator);
}

bool Fail(char* result) {
    result[0] = '\0';
    return false;
}

bool Store(std::string_view path, char* result) {
    if (path.size() >= static_cast<size_t>(MaxPath))
        return Fail(result);
    std::memcpy(result, path.data(), path.size());
    result[path.size()] = '\0';
    return true;
}

// The part that ".." never removes: "X:\" or "X:", "\\server\" (a UNC share can be stepped out of, its
// server cannot), or "\".
size_t RootLength(std::string_view path) {
    if (HasDrive(path))
        return path.size() > 2 && path[2] == Separator ? 3 : 2;
    if (IsUnc(path)) {
        const size_t serverEnd = path.find(Separator, 2);
        return serverEnd == std::string_view::npos ? path.size() : serverEnd + 1;
    }
    return !path.empty() && path[0] == Separator ? 1 : 0;
}

// What a path that starts with one backslash keeps of the directory it is joined to: the drive, or the
// UNC server and share.
std::string_view DirectoryRoot(std::string_view directory) {
    if (HasDrive(directory))
        return directory.substr(0, 2);
    if (IsUnc(directory)) {
        const size_t serverEnd = directory.find(Separator, 2);
        if (serverEnd == std::string_view::npos)
            return directory;
        return directory.substr(0, directory.find(Separator, serverEnd + 1));
    }
    return {};
}

} // namespace

bool Join(const char* directoryText, const char* relativeText, char* result) {
    const std::string_view directory = View(directoryText);
    const std::string_view relative = View(relativeText);
    if (directory.size() >= static_cast<size_t>(MaxPath) || relative.size() >= static_cast<size_t>(MaxPath))
        return Fail(result);

    std::string joined;
    if (relative.empty()) {
        joined = directory;
    } else if (directory.empty() || !IsRelative(relative)) {
        const bool rootRelative = relative[0] == Separator && !IsUnc(relative);
        if (directory.empty() || !rootRelative)
            joined = relative;
        else
            joined.append(DirectoryRoot(directory)).append(relative);
    } else {
        joined = directory;
        if (joined.back() != Separator)
            joined += Separator;
        joined += relative;
    }
    if (joined.size() >= static_cast<size_t>(MaxPath))
        return Fail(result);
    return Canonicalize(joined.c_str(), result);
}

bool Canonicalize(const char* pathText, char* result) {
    const std::string_view path = View(pathText);
    if (path.size() >= static_cast<size_t>(MaxPath))
        return Fail(result);
    if (path.empty())
        return Store("\\", result);

    const size_t rootLength = RootLength(path);
    // "X:" alone is relative to the drive's current folder, so ".." steps after it are kept.
    const bool rooted = rootLength > 0 && !(HasDrive(path) && rootLength == 2);
    std::string_view rest = path.substr(rootLength);
    // A lone separator after the root doubles the root's own (C:\\ or \\server\\) and stays, as any
    // doubled separator does; only a separator after a step is a trailing one.
    const bool trailingSeparator = rest.size() > 1 && rest.back() == Separator;
    if (trailingSeparator)
        rest.remove_suffix(1);

    std::vector<std::string_view> steps;
    for (size_t start = 0; !rest.empty();) {
        const size_t end = rest.find(Separator, start);
        const bool last = end == std::string_view::npos;
        const std::string_view step = rest.substr(start, last ? std::string_view::npos : end - start);
        const bool climbs = step == ".." && !(steps.empty() || steps.back() == "..");
        if (climbs)
            steps.pop_back();
        else if (step != "." && !(step == ".." && rooted))
            steps.push_back(step);
        if (last)
            break;
        start = end + 1;
    }

    std::string canonical(path.substr(0, rootLength));
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            canonical += Separator;
        canonical.append(steps[i]);
    }
    // What is left may be nothing, or the empty step of a doubled separator alone (".\\." and "C:.\\."): then
    // "." (pushed, since GCC 12 warns of an overlapping copy when "." is assigned). A naked drive means its
    // root, and a trailing separator stays.
    if (canonical.empty())
        canonical.push_back('.');
    else if ((canonical.size() == 2 && HasDrive(canonical)) || (!steps.empty() && trailingSeparator))
        canonical += Separator;
    return Store(canonical, result);
}

} // namespace nxCore::Platform::PathRules
