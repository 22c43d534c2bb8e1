// Fuzz target for the path rules: PathRules::Canonicalize and PathRules::Join over backslash text, and
// CombinePath over the library's forward-slash form.
//
// Input: a directory and a relative path, separated by the first NUL byte (the second is empty when there
// is none). Besides what the sanitizers see, it checks the documented rules. The canonical form is never
// empty; it has no "." step, keeps ".." steps only in front of a relative path, and is its own canonical
// form, unless its first step reads back as a root of another kind ("x\..\C:" gives "C:", which is a
// drive, and "x\..\\\y" gives "\\y", a UNC name): the rules leave such text ambiguous. Results fit in
// MaxPath bytes and a refusal leaves the result empty. An empty relative path gives the directory's
// canonical form; a relative path with a drive or a UNC name replaces the directory; one with a single
// leading backslash keeps only the directory's root (its drive, or its UNC server and share); any other is
// joined after one separator. CombinePath accepts either separator, never changes its arguments, and gives
// a result back when it is combined with "" (with the same exception).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/Path.h"
#include "core/process/Path.h"
#include "fuzz/FuzzCheck.h"

namespace {

using nxCore::String;
using nxCore::Platform::MaxPath;
using nxFuzz::Require;
namespace PathRules = nxCore::Platform::PathRules;

bool HasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':';
}

bool IsUnc(const std::string& path) {
    return path.compare(0, 2, "\\\\") == 0;
}

bool Fits(const std::string& path) {
    return path.size() < static_cast<size_t>(MaxPath);
}

// The outcome of one call: whether it succeeded, and the result text.
struct Outcome {
    bool Done = false;
    std::string Path;
    bool operator==(const Outcome&) const = default;
};

Outcome Finish(bool done, const char* result) {
    const std::string path(result);
    Require(Fits(path), "a result fits in MaxPath bytes");
    Require(done || path.empty(), "a refusal leaves the result empty");
    return {done, path};
}

Outcome Canonical(const std::string& path) {
    char result[MaxPath] = "stale";
    const bool done = PathRules::Canonicalize(path.c_str(), result);
    return Finish(done, result);
}

Outcome Joined(const std::string& directory, const std::string& relative) {
    char result[MaxPath] = "stale";
    const bool done = PathRules::Join(directory.c_str(), relative.c_str(), result);
    return Finish(done, result);
}

// The root that ".." never climbs above: "X:\" or "X:", "\\server\", "\", or nothing.
size_t RootLength(const std::string& path) {
    if (HasDrive(path))
        return path.size() > 2 && path[2] == '\\' ? 3 : 2;
    if (IsUnc(path)) {
        const size_t serverEnd = path.find('\\', 2);
        return serverEnd == std::string::npos ? path.size() : serverEnd + 1;
    }
    return path.compare(0, 1, "\\") == 0 ? 1 : 0;
}

// What a path is rooted at: a drive, a UNC name, a backslash, or nothing (relative).
enum class Kind { Drive, Unc, Rooted, Relative };

Kind KindOf(const std::string& path) {
    if (HasDrive(path))
        return Kind::Drive;
    if (IsUnc(path))
        return Kind::Unc;
    return path.compare(0, 1, "\\") == 0 ? Kind::Rooted : Kind::Relative;
}

void CheckCanonicalForm(const std::string& path) {
    const size_t root = RootLength(path);
    const bool rooted = root > 0 && !(HasDrive(path) && root == 2);
    bool climbsAllowed = !rooted;
    for (size_t start = root; start <= path.size();) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(start, end - start);
        // A relative path that resolves to nothing is "." itself.
        Require(step != "." || path == ".", "a canonical form has no . step");
        Require(step != ".." || climbsAllowed, "a canonical form keeps .. only in front of a relative path");
        climbsAllowed = climbsAllowed && step == "..";
        start = end + 1;
    }
}

void CheckCanonicalize(const std::string& path) {
    const Outcome canonical = Canonical(path);
    Require(canonical.Done == Fits(path), "Canonicalize takes every path that fits");
    if (!canonical.Done)
        return;
    Require(!canonical.Path.empty(), "a canonical form is never empty");
    // Where the first step reads back as a root of another kind, the form is read by another root.
    if (KindOf(canonical.Path) != KindOf(path))
        return;
    CheckCanonicalForm(canonical.Path);
    Require(Canonical(canonical.Path) == canonical, "the canonical form is a fixed point");
}

// What a relative path with a single leading backslash keeps of the directory: its drive, or its UNC
// server and share; nothing when it has neither.
std::string DirectoryRoot(const std::string& directory) {
    if (HasDrive(directory))
        return directory.substr(0, 2);
    if (!IsUnc(directory))
        return {};
    const size_t serverEnd = directory.find('\\', 2);
    return serverEnd == std::string::npos ? directory
                                          : directory.substr(0, directory.find('\\', serverEnd + 1));
}

// The text that Join puts in canonical form, by the kind of relative path.
std::string JoinedText(const std::string& directory, const std::string& relative) {
    if (relative.empty())
        return directory;
    if (directory.empty() || IsUnc(relative))
        return relative;
    // A single leading backslash counts before a drive ("\:x" reads as both).
    if (relative[0] == '\\')
        return DirectoryRoot(directory) + relative;
    if (HasDrive(relative))
        return relative;
    return directory + (directory.back() == '\\' ? "" : "\\") + relative;
}

void CheckJoin(const std::string& directory, const std::string& relative) {
    const Outcome joined = Joined(directory, relative);
    if (!Fits(directory) || !Fits(relative)) {
        Require(!joined.Done, "Join refuses an input that does not fit");
        return;
    }
    Require(joined == Canonical(JoinedText(directory, relative)),
            "Join follows the rules for the kind of relative path");
}

std::string Replaced(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from)
            c = to;
    return text;
}

std::string Combined(const std::string& directory, const std::string& relative) {
    const String directoryText(directory.c_str());
    const String relativeText(relative.c_str());
    const String result = nxCore::CombinePath(directoryText, relativeText);
    Require(directory == directoryText.GetString() && relative == relativeText.GetString(),
            "CombinePath never changes its arguments");
    const std::string path = result.GetString();
    Require(path.find('\\') == std::string::npos, "CombinePath gives forward slashes");
    return path;
}

void CheckCombine(const std::string& directory, const std::string& relative) {
    const std::string combined = Combined(directory, relative);
    Require(Combined(Replaced(directory, '\\', '/'), Replaced(relative, '\\', '/')) == combined &&
                Combined(Replaced(directory, '/', '\\'), Replaced(relative, '/', '\\')) == combined,
            "CombinePath accepts either separator");
    const std::string joined = JoinedText(Replaced(directory, '/', '\\'), Replaced(relative, '/', '\\'));
    if (!combined.empty() && KindOf(Replaced(combined, '/', '\\')) == KindOf(joined))
        Require(Combined(combined, "") == combined, "a combined path combined with nothing stays as it is");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find('\0');
    const std::string directory = bytes.substr(0, split);
    const std::string relative = split == std::string::npos
                                     ? std::string()
                                     : bytes.substr(split + 1, bytes.find('\0', split + 1) - split - 1);

    CheckCanonicalize(directory);
    CheckCanonicalize(relative);
    CheckJoin(directory, relative);
    CheckCombine(directory, relative);
    return 0;
}
