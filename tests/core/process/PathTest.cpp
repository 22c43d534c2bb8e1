// ExpandEnvironment, CombinePath, the system folder and the default hosts file in it.
#include "core/process/Path.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "core/platform/Process.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/StringChecks.h"

using namespace nxCore;
using namespace nxTest;

namespace {

#ifdef _WIN32
constexpr bool VariableNamesIgnoreCase = true;
#else
constexpr bool VariableNamesIgnoreCase = false;
#endif

class ExpandEnvironmentTest : public testing::Test {
protected:
    const std::string Long = std::string(600, 'L') + "end";
    // Expands to exactly twice the length of "%WFM_FITS%": the size first reported equals the first guess.
    const std::string Fits = std::string(19, 'f');
    ScopedVariable Five{"WFM_FIVE", "abcde"};
    ScopedVariable LongValue{"WFM_LONG", Long.c_str()};
    ScopedVariable FitsValue{"WFM_FITS", Fits.c_str()};
    ScopedVariable Unset{"WFM_UNSET", nullptr};
};

} // namespace

TEST_F(ExpandEnvironmentTest, ReplacesReferencesToSetVariablesAndKeepsAllOtherText) {
    const struct {
        const char* Input;
        std::string Expected;
    } rows[] = {
        {"", ""},
        {"no reference here", "no reference here"},
        {"%WFM_FIVE%", "abcde"},
        {R"(C:\%WFM_FIVE%\hosts)", R"(C:\abcde\hosts)"},
        {"%WFM_FIVE%%WFM_FIVE%", "abcdeabcde"},
        {"%WFM_UNSET%", "%WFM_UNSET%"},
        // An unresolved reference is copied whole, and its closing "%" opens nothing.
        {"%WFM_UNSET%WFM_FIVE%", "%WFM_UNSET%WFM_FIVE%"},
        {"%WFM_UNSET%%WFM_FIVE%", "%WFM_UNSET%abcde"},
        {"100%", "100%"},
        {"a%WFM_FIVE", "a%WFM_FIVE"},
        {"%%", "%%"},
        {"%WFM_LONG%", Long},
        {"<%WFM_LONG%|%WFM_LONG%>", "<" + Long + "|" + Long + ">"},
        {"%WFM_FITS%", Fits},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Input);
        const String input(row.Input);
        const String expanded = ExpandEnvironment(input);
        EXPECT_EQ(TextOf(expanded), row.Expected);
        EXPECT_STREQ(input.GetString(), row.Input) << "the argument is never changed";
    }
}

// Windows environment names ignore letter case; POSIX names are case-sensitive, so there the
// lower-case reference names a variable that is not set.
TEST_F(ExpandEnvironmentTest, LooksNamesUpWithThePlatformsLetterCaseRule) {
    EXPECT_EQ(TextOf(ExpandEnvironment("%wfm_five%")), VariableNamesIgnoreCase ? "abcde" : "%wfm_five%");
}

// Windows keeps environment values below 32,767 characters.
TEST_F(ExpandEnvironmentTest, ComesBackWholeWhenTheValueIsVeryLong) {
    const std::string huge(30000, 'h');
    const ScopedVariable hugeValue("WFM_HUGE", huge.c_str());
    EXPECT_EQ(TextOf(ExpandEnvironment("[%WFM_HUGE%]")), "[" + huge + "]");
}

TEST(CombinePath, JoinsEitherSeparatorIntoCanonicalForwardSlashPaths) {
    const struct {
        const char* Directory;
        const char* Relative;
        const char* Expected;
    } rows[] = {
        {R"(C:\Windows\system32)", "drivers/etc/hosts", "C:/Windows/system32/drivers/etc/hosts"},
        {"C:/Windows/system32", R"(drivers\etc\hosts)", "C:/Windows/system32/drivers/etc/hosts"},
        {R"(C:\Windows/system32\)", R"(drivers/etc\hosts)", "C:/Windows/system32/drivers/etc/hosts"},
        {"/etc", "hosts", "/etc/hosts"},
        {"/etc/", "hosts", "/etc/hosts"},
        {R"(\etc)", "hosts", "/etc/hosts"},
        {R"(C:\a\b\c)", "../d/./e", "C:/a/b/d/e"},
        {"C:/a/b", R"(..\..\..\x)", "C:/x"},
        {"/etc", "../../hosts", "/hosts"},
        {"/etc/x/..", "hosts", "/etc/hosts"},
        {R"(C:\a)", R"(D:\x)", "D:/x"},
        {R"(C:\a\b)", "/x", "C:/x"},
        {"/etc", "/var/hosts", "/var/hosts"},
        {"//server/share/a", "../b", "//server/share/b"},
        {"C:/a", "", "C:/a"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Directory) + " + " + row.Relative);
        const String directory(row.Directory);
        const String relative(row.Relative);
        EXPECT_STREQ(CombinePath(directory, relative).GetString(), row.Expected);
        EXPECT_STREQ(directory.GetString(), row.Directory) << "the arguments are never changed";
        EXPECT_STREQ(relative.GetString(), row.Relative);
    }
}

#ifndef _WIN32
// A relative path keeps the ".." steps it cannot resolve, a ".." after another included. On Windows the
// shell decides what such a path becomes, and its answers are no rule anyone relies on.
TEST(CombinePath, KeepsTheClimbsOfARelativePathThatItCannotResolve) {
    const struct {
        const char* Directory;
        const char* Relative;
        const char* Expected;
    } rows[] = {
        {"", "../../x", "../../x"},
        {"a", "../../b", "../b"},
        {"../a", "../../b", "../../b"},
        {"a/b", "../../../c", "../c"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Directory) + " + " + row.Relative);
        EXPECT_STREQ(CombinePath(row.Directory, row.Relative).GetString(), row.Expected);
    }
}
#endif

TEST(CombinePath, GivesTheEmptyStringWhenTheResultDoesNotFit) {
    const String directory(("C:/" + std::string(200, 'd')).c_str());
    EXPECT_STREQ(CombinePath(directory, String(std::string(55, 'r').c_str())).GetString(),
                 ("C:/" + std::string(200, 'd') + "/" + std::string(55, 'r')).c_str())
        << "259 characters still fit";
    EXPECT_EQ(CombinePath(directory, String(std::string(56, 'r').c_str())).GetLength(), 0);
}

TEST(SystemFolder, IsTheSystemsConfigurationFolder) {
    const std::string folder = GetSystemFolder().GetString();
#ifdef _WIN32
    ASSERT_GT(folder.size(), 9u);
    EXPECT_EQ(_stricmp(folder.substr(folder.size() - 9).c_str(), "\\system32"), 0) << folder;
    EXPECT_EQ(folder[1], ':') << folder;
#else
    EXPECT_EQ(folder, "/etc");
    EXPECT_STREQ(CombinePath(folder.c_str(), "hosts").GetString(), "/etc/hosts");
#endif
}

// The default hosts file is the system folder joined with its place there, exactly as CombinePath joins them.
TEST(HostsFilePath, IsTheSystemFolderJoinedWithTheHostsFile) {
    const String path = GetHostsFilePath();
    EXPECT_STREQ(path.GetString(),
                 CombinePath(GetSystemFolder(), Platform::HostsFileInSystemFolder).GetString());
#ifdef _WIN32
    EXPECT_NE(std::string(path.GetString()).find(":/"), std::string::npos) << path.GetString();
#else
    EXPECT_STREQ(path.GetString(), "/etc/hosts");
#endif
}
