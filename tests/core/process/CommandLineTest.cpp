// CommandLine: splitting and quote removal, option lookup, the module fields and the process's own line.
#include "core/process/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/platform/Process.h"

using namespace nxCore;

namespace {

// Copies each argument by its stored length and not up to the terminator, so a wrong length shows
// up in the comparison.
std::vector<std::string> ArgumentsOf(const CommandLine& commandLine) {
    std::vector<std::string> arguments;
    for (int i = 0; i < commandLine.GetSize(); ++i)
        arguments.emplace_back(commandLine.GetAt(i).GetString(), commandLine.GetAt(i).GetLength());
    return arguments;
}

std::vector<std::string> Parsed(const char* text) {
    CommandLine commandLine;
    commandLine.Parse(text);
    return ArgumentsOf(commandLine);
}

#ifdef _WIN32
// Has to match the name under which the test program is built; the module tests compare against
// it.
constexpr char ProgramName[] = "core_process_tests.exe";
constexpr char FolderSeparator = '\\';
#else
constexpr char ProgramName[] = "core_process_tests";
constexpr char FolderSeparator = '/';
#endif

struct ParseCase {
    const char* Text;
    std::vector<std::string> Arguments;
};

// The rows pin these rules. Blanks split, tabs do not. Quotes are removed only when they enclose
// the whole argument, so "ab"cd keeps them and ""x"" loses one pair. Single quotes resolve
// backslash escapes, while double quotes leave the text as written, though a quote after a
// backslash does not end the argument. Outside quotes a backslash keeps the following blank in the
// argument and stays itself. A lone quote gives an empty argument.
const ParseCase ParseCases[] = {
    {R"(prog.exe -f C:\temp\hosts)", {"prog.exe", "-f", R"(C:\temp\hosts)"}},
    {R"("C:\Program Files\Tool\prog.exe"  -f  "D:\My Files\hosts")",
     {R"(C:\Program Files\Tool\prog.exe)", "-f", R"(D:\My Files\hosts)"}},
    {R"(prog.exe -f 'D:\\data\\hosts')", {"prog.exe", "-f", R"(D:\data\hosts)"}},
    {R"(prog.exe -f "")", {"prog.exe", "-f", ""}},
    {"", {}},
    {"    ", {}},
    {"   prog   -h    ", {"prog", "-h"}},
    {"prog a\tb", {"prog", "a\tb"}},
    {R"(prog "ab"cd)", {"prog", R"("ab"cd)"}},
    {R"(prog 'a\tb')", {"prog", "a\tb"}},
    {R"(prog "a\tb")", {"prog", R"(a\tb)"}},
    {R"(prog 'it\'s here')", {"prog", "it's here"}},
    {R"(prog "a\" b" c)", {"prog", R"(a\" b)", "c"}},
    {R"(prog ""x"")", {"prog", R"("x")"}},
    {R"(prog "it's")", {"prog", "it's"}},
    {R"(prog ")", {"prog", ""}},
    {R"(prog ')", {"prog", ""}},
    {R"(prog a\ b)", {"prog", R"(a\ b)"}},
};

} // namespace

TEST(CommandLineParse, SplitsAtBlanksAndRemovesOneEnclosingPairOfQuotes) {
    for (const ParseCase& row : ParseCases) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(Parsed(row.Text), row.Arguments);
    }
}

TEST(CommandLineParse, ReplacesEverythingOfAnEarlierParseAndKeepsTheCommandText) {
    CommandLine commandLine;
    // Leaves four arguments behind, more than the second text has, so leftovers would show at the
    // end of the list.
    commandLine.Parse("first -a -b -c");
    const String text("second 'x y'");
    commandLine.Parse(text);
    EXPECT_EQ(ArgumentsOf(commandLine), (std::vector<std::string>{"second", "x y"}));
    EXPECT_STREQ(commandLine.GetCommandText().GetString(), "second 'x y'");
    EXPECT_EQ(commandLine.GetCommandText().GetString(), text.GetString()) << "the command text is shared";
}

TEST(CommandLineFindArgument, MatchesWholeArgumentsInAnyLetterCaseFromTheProgramNameOn) {
    CommandLine commandLine;
    // The positions are -F 0, -h 1, -f 2, the empty argument 3, second 4, -H 5 and -fx 6. The
    // first match wins, so -f gives 0 and not 2. A null option is looked up like an empty one, and
    // neither the start nor the end of -fx counts as a match.
    commandLine.Parse(R"(-F -h -f "" second -H -fx)");
    EXPECT_EQ(commandLine.FindArgument("-f"), 0);
    EXPECT_EQ(commandLine.FindArgument("-F"), 0);
    EXPECT_EQ(commandLine.FindArgument("-H"), 1);
    EXPECT_EQ(commandLine.FindArgument("SECOND"), 4);
    EXPECT_EQ(commandLine.FindArgument(""), 3);
    EXPECT_EQ(commandLine.FindArgument(nullptr), 3);
    EXPECT_EQ(commandLine.FindArgument("-"), -1);
    EXPECT_EQ(commandLine.FindArgument("-fxy"), -1);
    EXPECT_EQ(commandLine.FindArgument("-x"), -1);
}

TEST(CommandLineFindArgument, FindsNothingInAnEmptyCommandLine) {
    CommandLine commandLine;
    EXPECT_EQ(commandLine.GetSize(), 0);
    // An empty line has no arguments at all, which differs from having one that is empty.
    EXPECT_EQ(commandLine.FindArgument(""), -1);
}

TEST(CommandLineModule, NamesThisTestProgramWithItsFolder) {
    CommandLine commandLine;
    // The parsed text does not name the program, so the module fields cannot have been derived
    // from it.
    commandLine.Parse("anything");
    const std::string path = commandLine.GetModulePath().GetString();
    const std::string folder = commandLine.GetModuleDirectory().GetString();
    const std::string name = commandLine.GetModuleFileName().GetString();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(name, ProgramName);
    ASSERT_FALSE(folder.empty());
    // The folder keeps its closing separator, which is why folder and name join to the path
    // without adding one.
    EXPECT_EQ(folder.back(), FolderSeparator);
    EXPECT_EQ(folder + name, path) << "the system reports a full path, so its full form is the same";
}

// Windows keeps one command text per process and the library splits it, so main's vector is not used;
// POSIX has no such text, and the shell's split in argv is taken as it is (no quotes are removed again).
TEST(CommandLineProcess, TakesTheSystemsCommandTextOrElseTheArgumentVector) {
    // Deliberately unlike the real command line, so the result tells which of the two sources was
    // used. The third entry contains quotes that a second parse would remove.
    const char* const argv[] = {"/usr/bin/tool", "-f", "'quoted file'", ""};
    const CommandLine commandLine(4, argv);
    // A null text selects the other branch, where the argument vector is the source.
    if (const char* systemText = Platform::GetCommandText()) {
        CommandLine expected;
        expected.Parse(systemText);
        EXPECT_EQ(ArgumentsOf(commandLine), ArgumentsOf(expected));
        EXPECT_STREQ(commandLine.GetCommandText().GetString(), systemText);
        ASSERT_GT(commandLine.GetSize(), 0);
        EXPECT_NE(std::string(commandLine.GetAt(0).GetString()).find("core_process_tests"),
                  std::string::npos);
    } else {
        EXPECT_EQ(ArgumentsOf(commandLine),
                  (std::vector<std::string>{"/usr/bin/tool", "-f", "'quoted file'", ""}));
        // The command text is the arguments joined by single blanks, so the empty last one leaves
        // a blank at the end.
        EXPECT_STREQ(commandLine.GetCommandText().GetString(), "/usr/bin/tool -f 'quoted file' ");
        EXPECT_EQ(commandLine.FindArgument(""), 3);
    }
    // Holds for both sources: the name is that of the running program and not the tool named in
    // the vector.
    EXPECT_STREQ(commandLine.GetModuleFileName().GetString(), ProgramName);
}
