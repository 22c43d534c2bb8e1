// The platform's join and canonical form, and the portable rules held against them. On Windows the
// platform functions are the shell's own, so each row checks our portable rules against the real calls
// too; on POSIX the platform functions are those rules.
#include "core/platform/Path.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nxCore::Platform;

namespace {

// Rows the shell answers inconsistently (relative paths that climb above their start, a final "."
// step, "..." steps) only hold our own rules to their result.
enum class Shell { Agrees, NotRelied };

struct JoinCase {
    const char* Directory;
    const char* Relative;
    const char* Expected;
    Shell System;
};

const JoinCase JoinCases[] = {
    {R"(C:\Windows\system32)", R"(drivers\etc\hosts)", R"(C:\Windows\system32\drivers\etc\hosts)",
     Shell::Agrees},
    {R"(C:\Windows\)", "hosts", R"(C:\Windows\hosts)", Shell::Agrees},
    {R"(\etc)", "hosts", R"(\etc\hosts)", Shell::Agrees},
    {R"(C:\a\b)", R"(..\..\..\x)", R"(C:\x)", Shell::Agrees},
    {R"(\etc\)", R"(..\..\hosts)", R"(\hosts)", Shell::Agrees},
    {R"(C:\a)", R"(.\b\.\c)", R"(C:\a\b\c)", Shell::Agrees},
    {R"(C:\a)", R"(b\..)", R"(C:\a)", Shell::Agrees},
    {R"(C:\a)", R"(b\)", R"(C:\a\b\)", Shell::Agrees},
    {R"(C:\a)", R"(b..\.c)", R"(C:\a\b..\.c)", Shell::Agrees},
    {R"(C:\a\\b)", "c", R"(C:\a\\b\c)", Shell::Agrees},
    {R"(C:\a)", R"(D:\x)", R"(D:\x)", Shell::Agrees},
    {R"(C:\a\b)", R"(\x)", R"(C:\x)", Shell::Agrees},
    {R"(\etc)", R"(\var\hosts)", R"(\var\hosts)", Shell::Agrees},
    {R"(C:\a)", R"(\\srv\share)", R"(\\srv\share)", Shell::Agrees},
    {R"(\\srv\share\a)", R"(..\..\b)", R"(\\srv\b)", Shell::Agrees},
    {R"(\\srv\share\a)", R"(\b)", R"(\\srv\share\b)", Shell::Agrees},
    {"C:", "x", R"(C:\x)", Shell::Agrees},
    {"C:x", "y", R"(C:x\y)", Shell::Agrees},
    {"", "x", "x", Shell::Agrees},
    {"x", "", "x", Shell::Agrees},
    {"", "", R"(\)", Shell::Agrees},
    {nullptr, R"(C:\x)", R"(C:\x)", Shell::Agrees},
    {R"(a\b)", R"(..\..\..\c)", R"(..\c)", Shell::NotRelied},
    {"a", "..", ".", Shell::NotRelied},
    {R"(\)", "..", R"(\)", Shell::NotRelied},
    {R"(C:\a)", "...", R"(C:\a\...)", Shell::NotRelied},
    {R"(C:\a)", R"(b\.)", R"(C:\a\b)", Shell::NotRelied},
};

struct CanonicalCase {
    const char* Path;
    const char* Expected;
    Shell System;
};

const CanonicalCase CanonicalCases[] = {
    {"", R"(\)", Shell::Agrees},
    {R"(\)", R"(\)", Shell::Agrees},
    {R"(C:\..)", R"(C:\)", Shell::Agrees},
    {R"(C:\a\..)", R"(C:\)", Shell::Agrees},
    {R"(C:\a\b\..\)", R"(C:\a\)", Shell::Agrees},
    {R"(\a\..\..\b)", R"(\b)", Shell::Agrees},
    {R"(.\x)", "x", Shell::Agrees},
    {R"(a\.\b)", R"(a\b)", Shell::Agrees},
    {R"(..\x)", R"(..\x)", Shell::Agrees},
    {"..", "..", Shell::Agrees},
    {".", ".", Shell::Agrees},
    {R"(C:..\x)", R"(C:..\x)", Shell::Agrees},
    {R"(\\s\sh\..\..\x)", R"(\\s\x)", Shell::Agrees},
    {R"(C:\name_1\.\name_2\..\name_3)", R"(C:\name_1\name_3)", Shell::Agrees},
    {R"(C:\name_1\..\name_2\.\name_3)", R"(C:\name_2\name_3)", Shell::Agrees},
    {R"(C:\a\b\.\c\..\d)", R"(C:\a\b\d)", Shell::Agrees},
    // A ".." removes the step before it only when that is a name: one that follows an unresolved ".." stays.
    {R"(..\..\x)", R"(..\..\x)", Shell::NotRelied},
    {R"(..\..)", R"(..\..)", Shell::NotRelied},
    {R"(a\..\..\b)", R"(..\b)", Shell::NotRelied},
    {R"(..\a\..\..\b)", R"(..\..\b)", Shell::NotRelied},
    {R"(C:..\..\x)", R"(C:..\..\x)", Shell::NotRelied},
    {R"(C:\..\..\x)", R"(C:\x)", Shell::Agrees},
    // A forward slash is no separator here: the forward-slash form is made above this layer.
    {"../../x", "../../x", Shell::Agrees},
    {"a/../../b", "a/../../b", Shell::Agrees},
    // A separator doubled right after the root stays, as doubled separators do elsewhere.
    {R"(C:\\)", R"(C:\\)", Shell::Agrees},
    {R"(C:\\.\)", R"(C:\\)", Shell::Agrees},
    {R"(\\s\\)", R"(\\s\\)", Shell::Agrees},
    {R"(a\..)", ".", Shell::NotRelied},
    {R"(a\b\..\..\..\c)", R"(..\c)", Shell::NotRelied},
    {R"(x\...\y)", R"(x\...\y)", Shell::NotRelied},
    {R"(C:\a\.)", R"(C:\a)", Shell::NotRelied},
    {R"(.\\.)", ".", Shell::NotRelied},
    {R"(x\..\\)", ".", Shell::NotRelied},
    {R"(C:.\\.)", R"(C:\)", Shell::NotRelied},
    {R"(x\..\C:)", R"(C:\)", Shell::NotRelied},
};

std::string Padded(char letter, int length) {
    return std::string(static_cast<size_t>(length), letter);
}

// Our portable rule must succeed with `expected`, and so must the platform's call where the shell agrees.
// Each runs into a buffer holding stale text.
template <typename Ours, typename Platform>
void ExpectLikeTheShell(const char* expected, Shell system, Ours ours, Platform platform) {
    {
        SCOPED_TRACE("portable rule");
        char result[MaxPath] = "stale";
        EXPECT_TRUE(ours(result));
        EXPECT_STREQ(result, expected);
    }
    if (system == Shell::Agrees) {
        SCOPED_TRACE("platform");
        char result[MaxPath] = "stale";
        EXPECT_TRUE(platform(result));
        EXPECT_STREQ(result, expected);
    }
}

} // namespace

TEST(PathRules, JoinLikeTheShell) {
    for (const JoinCase& row : JoinCases) {
        SCOPED_TRACE(std::string(row.Directory ? row.Directory : "(null)") + " + " + row.Relative);
        ExpectLikeTheShell(
            row.Expected, row.System,
            [&](char* result) { return PathRules::Join(row.Directory, row.Relative, result); },
            [&](char* result) { return JoinPath(row.Directory, row.Relative, result); });
    }
}

TEST(PathRules, CanonicalizeLikeTheShell) {
    for (const CanonicalCase& row : CanonicalCases) {
        SCOPED_TRACE(row.Path);
        ExpectLikeTheShell(
            row.Expected, row.System, [&](char* result) { return PathRules::Canonicalize(row.Path, result); },
            [&](char* result) { return CanonicalizePath(row.Path, result); });
    }
}

// Every result of the tables is a canonical form, so our rules must give it back unchanged.
TEST(PathRules, ACanonicalFormIsItsOwnCanonicalForm) {
    std::vector<const char*> results;
    for (const JoinCase& row : JoinCases)
        results.push_back(row.Expected);
    for (const CanonicalCase& row : CanonicalCases)
        results.push_back(row.Expected);
    for (const char* path : results) {
        SCOPED_TRACE(path);
        char result[MaxPath] = "stale";
        EXPECT_TRUE(PathRules::Canonicalize(path, result));
        EXPECT_STREQ(result, path);
    }
}

TEST(PathRules, RefuseWhatDoesNotFitAndLeaveTheResultEmpty) {
    const std::string directory = "C:\\" + Padded('d', 200);
    const std::string fits = Padded('r', 55); // 3 + 200 + 1 + 55 = 259 characters
    const std::string tooLong = Padded('r', 56);
    const std::string longest = "C:\\" + Padded('p', 256);
    const std::string overlong = longest + "p";

    using Joiner = bool (*)(const char*, const char*, char*);
    using Canonicalizer = bool (*)(const char*, char*);
    const Joiner joiners[] = {PathRules::Join, JoinPath};
    const Canonicalizer canonicalizers[] = {PathRules::Canonicalize, CanonicalizePath};
    for (Joiner join : joiners) {
        char result[MaxPath] = "stale";
        EXPECT_TRUE(join(directory.c_str(), fits.c_str(), result));
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): two rounds of a test
        EXPECT_EQ(std::string(result), directory + "\\" + fits);
        EXPECT_FALSE(join(directory.c_str(), tooLong.c_str(), result));
        EXPECT_STREQ(result, "");
        std::strcpy(result, "stale");
        EXPECT_FALSE(join(overlong.c_str(), "", result));
        EXPECT_STREQ(result, "");
    }
    for (Canonicalizer canonicalize : canonicalizers) {
        char result[MaxPath] = "stale";
        EXPECT_TRUE(canonicalize(longest.c_str(), result));
        EXPECT_EQ(std::string(result), longest);
        EXPECT_FALSE(canonicalize(overlong.c_str(), result));
        EXPECT_STREQ(result, "");
    }
}
