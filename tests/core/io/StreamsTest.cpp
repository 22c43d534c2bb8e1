// The plain Stream's defaults and the rules particular to BufferStream, MemoryStream and ConsoleStream.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "core/io/BufferStream.h"
#include "core/io/ConsoleStream.h"
#include "core/io/MemoryStream.h"
#include "core/io/Stream.h"
#include "core/platform/Console.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RefusingBuffer.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

class BufferStreamReading : public ::testing::Test {
protected:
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
    EXPECT_TRUE(stream.IsEndOfStream());
    stream.Close();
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
    EXPECT_STREQ(stream.GetName(), "BufferStream");
}

TEST_F(BufferStreamReading, SeekStaysWithinStartAndLength) {
    ASSERT_TRUE(Stream.Open(&Data, false, -5, -1));
    EXPECT_EQ(Stream.GetPosition(), 0);
    EXPECT_TRUE(Stream.CapabilityA());
    EXPECT_EQ(Stream.Seek(500), 100);
    EXPECT_TRUE(Stream.IsEndOfStream());
    EXPECT_EQ(Stream.Seek(-20), 0);
    EXPECT_EQ(Stream.Seek((int64_t{1} << 32) + 3), 100) << "the high half of a position counts";
}

TEST_F(BufferStreamReading, StartAndEndBoundTheReadButNotTheSize) {
    ASSERT_TRUE(Stream.Open(&Data, false, 10, 50));
    char bytes[1000] = {};
    EXPECT_EQ(Stream.Read(bytes, 1000), 40);
    EXPECT_EQ(std::string(bytes, 40), Bytes.substr(10, 40));
    EXPECT_EQ(Stream.Read(bytes, 1000), 0);
    EXPECT_TRUE(Stream.IsEndOfStream());
    EXPECT_EQ(Stream.GetSize(), 100);
    EXPECT_EQ(Stream.Seek(0), 10);
    EXPECT_EQ(Stream.Seek(90), 50);
}

TEST_F(BufferStreamReading, ACountOfMinusOneReadsToTheLimit) {
    ASSERT_TRUE(Stream.Open(&Data, false, 30, -1));
    char bytes[100] = {};
    EXPECT_EQ(Stream.Read(bytes, -1), 70);
    EXPECT_EQ(std::string(bytes, 70), Bytes.substr(30));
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
    EXPECT_EQ(stream.Write("fghij", 5), 3);
    EXPECT_EQ(stream.Write("k", 1), 0);
    EXPECT_EQ(Contents(data), "abcdefgh");
}

TEST(BufferStream, AWriteReportsOnlyTheBytesStored) {
    RefusingBuffer data;
    BufferStream stream;
    ASSERT_TRUE(stream.Open(&data, true));
    EXPECT_EQ(stream.Write("abc", 3), 0);
    EXPECT_EQ(data.GetLength(), 0);
}

TEST(MemoryStream, TextOfUnknownLengthIsCounted) {
    static const char text[] = "four";
    MemoryStream stream;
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
    EXPECT_FALSE(stream.Open("abc", -2));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetSize(), -1);
    EXPECT_TRUE(stream.IsEndOfStream());
}

TEST(ConsoleStream, QueriesAnswerWhetherThereIsAConsole) {
    const bool console = Platform::HasConsole();
    ConsoleStream stream;
    EXPECT_EQ(stream.Open(nullptr, false), console);
    EXPECT_EQ(stream.CanRead(), console);
    EXPECT_EQ(stream.CanWrite(), console);
    EXPECT_EQ(stream.IsOpen(), console);
    EXPECT_TRUE(stream.CapabilityA());
    EXPECT_FALSE(stream.CapabilityB());
    EXPECT_FALSE(stream.CapabilityC());
    EXPECT_FALSE(stream.CapabilityD());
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
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    ConsoleStream stream;
    char bytes[16] = {};
    EXPECT_EQ(stream.Read(bytes, 16), 5);
    EXPECT_EQ(std::string(bytes, 5), "typed");
    EXPECT_EQ(stream.Read(bytes, 16), 0);
    EXPECT_EQ(stream.Read(bytes, -1), 0);
    std::fclose(stdin);
}

TEST(ConsoleStream, WritesStandardOutput) {
    ConsoleStream stream;
    const std::string line = "console stream writes this line\n";
    EXPECT_EQ(stream.Write(line.data(), static_cast<int64_t>(line.size())),
              static_cast<int64_t>(line.size()));
    EXPECT_EQ(stream.Write(line.data(), 0), 0);
    std::fflush(stdout);
}
