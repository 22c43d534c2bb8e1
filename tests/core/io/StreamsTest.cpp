// The plain Stream's defaults and the rules particular to BufferStream, MemoryStream and ConsoleStream.
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/io/BufferStream.h"
#include "core/io/ConsoleStream.h"
#include "core/io/MemoryStream.h"
#include "core/io/Stream.h"
#include "core/platform/Console.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RefusingBuffer.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

class BufferStreamReading : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may count on exactly
    // 100 bytes in Data.
    void SetUp() override { ASSERT_TRUE(Data.Append(Bytes.data(), 100)); }

    std::string Bytes = PatternBytes(100);
    Buffer Data;
    BufferStream Stream;
};

} // namespace

TEST(Stream, RefusesEverythingAndReportsItsEnd) {
    Stream stream;
    EXPECT_FALSE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_FALSE(stream.CapabilityA());
    EXPECT_FALSE(stream.CapabilityB());
    EXPECT_FALSE(stream.CapabilityC());
    EXPECT_FALSE(stream.CapabilityD());
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetName(), nullptr);
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), -1);
    EXPECT_EQ(stream.Write(&byte, 1), -1);
    EXPECT_EQ(stream.GetSize(), -1);
    EXPECT_EQ(stream.Reserved(5), -1);
    EXPECT_EQ(stream.GetPosition(), -1);
    EXPECT_EQ(stream.Seek(0), -1);
    // A stream that can never deliver reports its end, so a loop that reads until the end stops
    // instead of spinning.
    EXPECT_TRUE(stream.IsEndOfStream());
    stream.Close();
    // Neither call returns anything to check; the test only shows that they can be made on a
    // stream that was never open.
    stream.Flush();
}

TEST(BufferStream, ANullBufferLeavesTheStreamDetached) {
    BufferStream stream;
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_FALSE(stream.Open(nullptr, false));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetPosition(), -1);
    EXPECT_EQ(stream.GetSize(), -1);
    EXPECT_TRUE(stream.IsEndOfStream());
    // The name does not depend on a buffer being attached.
    EXPECT_STREQ(stream.GetName(), "BufferStream");
}

TEST_F(BufferStreamReading, SeekStaysWithinStartAndLength) {
    // A negative start counts as 0 and an end of -1 as no bound, so positions run from 0 to the
    // length, 100. Seek answers with the position it really reached: 500 becomes 100 and -20
    // becomes 0.
    ASSERT_TRUE(Stream.Open(&Data, false, -5, -1));
    EXPECT_EQ(Stream.GetPosition(), 0);
    EXPECT_TRUE(Stream.CapabilityA());
    EXPECT_EQ(Stream.Seek(500), 100);
    EXPECT_TRUE(Stream.IsEndOfStream());
    EXPECT_EQ(Stream.Seek(-20), 0);
    // Cut to 32 bits this position would be 3, which is valid and would hide the loss; taken whole
    // it lies past the end and becomes 100.
    EXPECT_EQ(Stream.Seek((int64_t{1} << 32) + 3), 100) << "the high half of a position counts";
}

TEST_F(BufferStreamReading, StartAndEndBoundTheReadButNotTheSize) {
    // The end is an offset in the buffer, not a count: 10 to 50 gives 40 bytes.
    ASSERT_TRUE(Stream.Open(&Data, false, 10, 50));
    char bytes[1000] = {};
    EXPECT_EQ(Stream.Read(bytes, 1000), 40);
    EXPECT_EQ(std::string(bytes, 40), Bytes.substr(10, 40));
    EXPECT_EQ(Stream.Read(bytes, 1000), 0);
    EXPECT_TRUE(Stream.IsEndOfStream());
    EXPECT_EQ(Stream.GetSize(), 100);
    // Seek takes offsets of the whole buffer, not of the window, so 0 is raised to the start, 10,
    // and 90 is lowered to the end, 50.
    EXPECT_EQ(Stream.Seek(0), 10);
    EXPECT_EQ(Stream.Seek(90), 50);
}

TEST_F(BufferStreamReading, ACountOfMinusOneReadsToTheLimit) {
    ASSERT_TRUE(Stream.Open(&Data, false, 30, -1));
    char bytes[100] = {};
    // From start 30 to the buffer's length of 100 leaves 70 bytes.
    EXPECT_EQ(Stream.Read(bytes, -1), 70);
    EXPECT_EQ(std::string(bytes, 70), Bytes.substr(30));
    // Goes back to 30, so that data is available again and the 0 below comes from the count of -2,
    // not from the end.
    Stream.Seek(0);
    EXPECT_EQ(Stream.Read(bytes, -2), 0);
}

TEST(BufferStream, WriteModeAppendsAndKeepsNoPosition) {
    Buffer data;
    BufferStream stream;
    ASSERT_TRUE(stream.Open(&data, true));
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.Write("def", 3), 3);
    EXPECT_EQ(Contents(data), "abcdef");
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), -1);
    EXPECT_EQ(stream.Seek(0), -1);
    EXPECT_EQ(stream.GetPosition(), -1);
    // The size comes from the buffer, 3 + 3 bytes, and stays known although write mode has no
    // position.
    EXPECT_EQ(stream.GetSize(), 6);
    EXPECT_TRUE(stream.IsEndOfStream());
    stream.Close();
    EXPECT_EQ(Contents(data), "abcdef") << "the stream never empties its buffer";
}

TEST(BufferStream, AnEndBoundInWriteModeCapsTheBuffer) {
    Buffer data;
    BufferStream stream;
    ASSERT_TRUE(stream.Open(&data, true, 0, 8));
    EXPECT_EQ(stream.Write("abcde", 5), 5);
    // Five of the eight bytes are used, so only "fgh" fits and the write reports 3. Once the
    // buffer is full a write gives 0, not -1, because the stream is still open for writing.
    EXPECT_EQ(stream.Write("fghij", 5), 3);
    EXPECT_EQ(stream.Write("k", 1), 0);
    EXPECT_EQ(Contents(data), "abcdefgh");
}

TEST(BufferStream, AWriteReportsOnlyTheBytesStored) {
    RefusingBuffer data;
    BufferStream stream;
    ASSERT_TRUE(stream.Open(&data, true));
    // The stream accepts the write but the buffer stores nothing, so the answer is 0 and not the 3
    // bytes offered.
    EXPECT_EQ(stream.Write("abc", 3), 0);
    EXPECT_EQ(data.GetLength(), 0);
}

TEST(MemoryStream, TextOfUnknownLengthIsCounted) {
    static const char text[] = "four";
    MemoryStream stream;
    // A length of -1 counts up to the NUL, so the size is 4 although the array has 5 bytes.
    ASSERT_TRUE(stream.Open(text, -1));
    EXPECT_EQ(stream.GetSize(), 4);
    char bytes[10] = {};
    EXPECT_EQ(stream.Read(bytes, 10), 4);
    EXPECT_EQ(std::string(bytes, 4), "four");
    EXPECT_EQ(stream.Read(bytes, 10), 0);
    EXPECT_TRUE(stream.IsEndOfStream());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_EQ(stream.GetName(), nullptr);
}

TEST(MemoryStream, NullDataOrABadLengthIsRefused) {
    MemoryStream stream;
    EXPECT_FALSE(stream.Open(nullptr, 4));
    EXPECT_FALSE(stream.IsOpen());
    // Unlike -1, another negative length is an error and not a request to count.
    EXPECT_FALSE(stream.Open("abc", -2));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetSize(), -1);
    EXPECT_TRUE(stream.IsEndOfStream());
}

namespace {

// What the system, the platform and a ConsoleStream answer about the console in one situation.
struct ConsoleAnswers {
    // The reference the other answers are compared with, obtained without the platform layer or
    // the stream.
    bool System = false;
    bool Platform = false;
    bool Open = false;
    bool CanRead = false;
    bool CanWrite = false;
    bool IsOpen = false;
};

// Only collects and checks nothing, because on POSIX it runs while standard output and error are
// redirected and a failure message would be lost.
ConsoleAnswers Answers(bool system) {
    ConsoleStream stream;
    ConsoleAnswers answers;
    answers.System = system;
    answers.Platform = Platform::HasConsole();
    answers.Open = stream.Open(nullptr, false);
    answers.CanRead = stream.CanRead();
    answers.CanWrite = stream.CanWrite();
    answers.IsOpen = stream.IsOpen();
    return answers;
}

// A situation the test puts the process in: on POSIX the three standard descriptors on a plain file but
// `Terminal` (none when -1), which is on a pseudo-terminal; on Windows the process without a console or
// with a new one of its own. Where a system may not give a new console what a console has (Wine without
// a display gives one without input), the system's own answer is the one expected.
enum class Expected { NoConsole, Console, AsTheSystemSays };

struct ConsoleSituation {
    const char* Name;
    // Read by the POSIX AnswersIn alone; the Windows one decides by Console.
    int Terminal;
    Expected Console;
};

#ifdef _WIN32
const ConsoleSituation ConsoleSituations[] = {
    {"console freed", -1, Expected::NoConsole},
    {"console allocated", 0, Expected::AsTheSystemSays},
};

// The system's answer, asked otherwise than the platform asks: the console's input is a console.
bool ConsoleInputIsAConsole() {
    // CONIN$ names the console's input buffer itself, so redirected standard input does not change
    // the answer.
    const HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so its success is the answer and the mode
    // is not used.
    const bool console = GetConsoleMode(input, &mode) != 0;
    CloseHandle(input);
    return console;
}

// The answers in the situation; a process that had a console gets its parent's back, or a new one.
ConsoleAnswers AnswersIn(const ConsoleSituation& situation) {
    // Must be asked before FreeConsole, after which it could no longer be known.
    const bool hadConsole = ConsoleInputIsAConsole();
    // A process can have only one console, so AllocConsole would fail while the old one is
    // attached.
    FreeConsole();
    if (situation.Console != Expected::NoConsole) {
        EXPECT_TRUE(AllocConsole());
    }
    // The system is asked again after the change, so its answer and the stream's describe the same
    // situation.
    const ConsoleAnswers answers = Answers(ConsoleInputIsAConsole());
    FreeConsole();
    // AttachConsole fails when the parent has no console; only then is a new one allocated.
    if (hadConsole && !AttachConsole(ATTACH_PARENT_PROCESS))
        AllocConsole();
    return answers;
}
#else
// One row for each standard descriptor, as a terminal on any one of them is enough to count as a
// console.
const ConsoleSituation ConsoleSituations[] = {
    {"no terminal", -1, Expected::NoConsole},
    {"standard input a terminal", STDIN_FILENO, Expected::Console},
    {"standard output a terminal", STDOUT_FILENO, Expected::Console},
    {"standard error a terminal", STDERR_FILENO, Expected::Console},
};

// The answers in the situation; the descriptors are put back before anything is checked, so that a
// failure is reported where it can be read.
ConsoleAnswers AnswersIn(const ConsoleSituation& situation) {
    TempFolder folder;
    const int file = open(folder.Path("plain").c_str(), O_RDWR | O_CREAT, 0600);
    // The master side of a pseudo-terminal. O_NOCTTY keeps it from becoming the controlling
    // terminal of the test process.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(file, 0);
    EXPECT_GE(terminal, 0) << "no pseudo-terminal";
    // The other side can be opened only after grantpt and unlockpt.
    EXPECT_EQ(grantpt(terminal), 0);
    EXPECT_EQ(unlockpt(terminal), 0);
    const char* name = ptsname(terminal);
    const int other = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    EXPECT_GE(other, 0);
    // Text still buffered would otherwise be written after the switch and end up in the plain file
    // or the pseudo-terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved[3];
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        saved[descriptor] = dup(descriptor);
        // A Terminal of -1 equals no descriptor, so all three get the file; with 1, standard
        // output gets the terminal while 0 and 2 get the file.
        dup2(descriptor == situation.Terminal ? other : file, descriptor);
    }
    // For -1 isatty fails and returns 0, which gives the expected "no console".
    const ConsoleAnswers answers = Answers(isatty(situation.Terminal) == 1);
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        dup2(saved[descriptor], descriptor);
        // The saved copy is closed once it is back in place, or each row would leak three
        // descriptors.
        close(saved[descriptor]);
    }
    close(other);
    close(terminal);
    close(file);
    return answers;
}
#endif

} // namespace

TEST(ConsoleStream, QueriesAnswerWhetherThereIsAConsole) {
    for (const ConsoleSituation& row : ConsoleSituations) {
        SCOPED_TRACE(row.Name);
        const ConsoleAnswers answers = AnswersIn(row);
        if (row.Console != Expected::AsTheSystemSays) {
            // Checks the set-up first: if the situation did not come about, agreement among the
            // other answers would prove nothing about it.
            EXPECT_EQ(answers.System, row.Console == Expected::Console) << "the situation was not made";
        }
        EXPECT_EQ(answers.Platform, answers.System);
        EXPECT_EQ(answers.Open, answers.System);
        EXPECT_EQ(answers.CanRead, answers.System);
        EXPECT_EQ(answers.CanWrite, answers.System);
        EXPECT_EQ(answers.IsOpen, answers.System);
    }
    // Never opened: the answers below are fixed and hold with or without a console.
    ConsoleStream stream;
    EXPECT_TRUE(stream.CapabilityA());
    EXPECT_FALSE(stream.CapabilityB());
    EXPECT_FALSE(stream.CapabilityC());
    EXPECT_FALSE(stream.CapabilityD());
    // Unlike the plain Stream, it does not claim its end; a reader learns of it from a read that
    // returns 0.
    EXPECT_FALSE(stream.IsEndOfStream());
    EXPECT_EQ(stream.GetName(), nullptr);
    EXPECT_EQ(stream.GetSize(), -1);
    EXPECT_EQ(stream.GetPosition(), -1);
    EXPECT_EQ(stream.Seek(0), -1);
}

TEST(ConsoleStream, ReadsStandardInputUntilAReadOfNothing) {
    TempFolder folder;
    const std::string path = folder.Path("input");
    WriteWholeFile(path, "typed");
    // Puts the file behind stdin for the whole process; "rb" keeps Windows from translating line
    // ends.
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    ConsoleStream stream;
    char bytes[16] = {};
    // Sixteen bytes are asked for and five come back, without waiting for the rest.
    EXPECT_EQ(stream.Read(bytes, 16), 5);
    EXPECT_EQ(std::string(bytes, 5), "typed");
    EXPECT_EQ(stream.Read(bytes, 16), 0);
    EXPECT_EQ(stream.Read(bytes, -1), 0);
    // Closed before the folder is destroyed, as Windows would not remove the open file. Standard
    // input stays closed for the rest of the process.
    std::fclose(stdin);
}

TEST(ConsoleStream, WritesStandardOutput) {
    // The length is passed because of the NUL inside, which would end a plain C string after
    // "writes". The \r\n and the lone NUL must arrive unchanged.
    const std::string bytes("console stream\r\nwrites\0these bytes\n", 34);
    ConsoleStream stream;
    CapturedOutput output;
    // The results are kept and checked only after Take, so that a failure message cannot land in
    // the captured output.
    const int64_t written = stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    const int64_t nothing = stream.Write(bytes.data(), 0);
    const int64_t negative = stream.Write(bytes.data(), -1);
    const std::string captured = output.Take();
    EXPECT_EQ(written, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(nothing, 0);
    EXPECT_EQ(negative, 0);
    EXPECT_EQ(captured, bytes);
}
