// Whole files and texts: loading, saving, the stream copies, comparison and the line splitter.
#include "core/io/WholeFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/io/BufferStream.h"
#include "core/io/FileStream.h"
#include "core/io/LineScanner.h"
#include "tests/support/BufferBytes.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RefusingBuffer.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    Buffer buffer;
    Fill(buffer, text);
    StringArray lines;
    const int count = SplitLines(lines, buffer);
    EXPECT_EQ(count, lines.GetSize());
    std::vector<std::string> result;
    for (const String& line : lines)
        result.emplace_back(line.GetString());
    return result;
}

/// Splits the text and joins its lines with CR LF after each, as the tool rebuilds a file.
bool SurvivesSplitAndJoin(const std::string& text) {
    Buffer original;
    Fill(original, text);
    StringArray lines;
    SplitLines(lines, original);
    Buffer rebuilt;
    for (const String& line : lines) {
        AppendText(line.GetString(), rebuilt);
        AppendText("\r\n", rebuilt);
    }
    return CompareBuffers(original, rebuilt) == 0;
}

/// A stream that hands out zero bytes without end, or until a total, and counts its calls.
class EndlessStream : public Stream {
public:
    explicit EndlessStream(int64_t total = -1, bool deliver = true) : Total(total), Deliver(deliver) {}

    bool CanRead() const override { return true; }
    bool IsEndOfStream() const override { return Total >= 0 && Given >= Total; }
    int64_t Read(void* /*destination*/, int64_t count) override {
        if (!Deliver)
            return 0;
        const int64_t n = Total >= 0 && Total - Given < count ? Total - Given : count;
        Given += n;
        return n;
    }

private:
    int64_t Total;
    bool Deliver;
    int64_t Given = 0;
};

/// A buffer whose every block is one shared block, so that a gibibyte costs no memory.
class OneBlockBuffer : public Buffer {
public:
    ~OneBlockBuffer() override { Clear(); }
    void* AllocateBlock() override { return Block; }
    void FreeBlock(void* /*block*/) override {}

private:
    alignas(16) char Block[BufferBlockSize] = {};
};

/// A stream that records the size of every write and stops taking bytes after a total.
class RecordingStream : public Stream {
public:
    explicit RecordingStream(int64_t capacity = INT64_MAX) : Capacity(capacity) {}

    bool CanWrite() const override { return true; }
    int64_t Write(const void* /*source*/, int64_t count) override {
        const int64_t n = count < Capacity - Taken ? count : Capacity - Taken;
        Pieces.push_back(count);
        Taken += n;
        return n;
    }

    std::vector<int64_t> Pieces;

private:
    int64_t Capacity;
    int64_t Taken = 0;
};

} // namespace

TEST(LoadFile, AMissingFileFailsAndLeavesTheBuffer) {
    TempFolder folder;
    Buffer buffer;
    Fill(buffer, "kept");
    EXPECT_FALSE(LoadFile(folder.Path("missing").c_str(), buffer));
    EXPECT_EQ(Contents(buffer), "kept");
    EXPECT_FALSE(LoadFile(String(), buffer));
    EXPECT_FALSE(LoadFile(folder.Path("").c_str(), buffer)) << "a folder is not a file";
}

TEST(LoadFile, ReplacesTheBufferWithTheFilesBytes) {
    TempFolder folder;
    struct Case {
        int Size;
        int Blocks;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{8192, 1}, Case{8193, 2}, Case{20000, 3}}) {
        SCOPED_TRACE(c.Size);
        const std::string path = folder.Path("file" + std::to_string(c.Size));
        const std::string bytes = PatternBytes(c.Size);
        WriteWholeFile(path, bytes);
        Buffer buffer;
        Fill(buffer, "old data");
        ASSERT_TRUE(LoadFile(path.c_str(), buffer));
        EXPECT_EQ(buffer.GetLength(), c.Size);
        EXPECT_EQ(buffer.GetBlockCount(), c.Blocks);
        EXPECT_EQ(Contents(buffer), bytes);
    }
}

TEST(CopyStreamToBuffer, ARefusingStreamLeavesTheBufferAlone) {
    Buffer buffer;
    Fill(buffer, "kept");
    Stream refusing;
    EXPECT_EQ(CopyStreamToBuffer(buffer, refusing), -1);
    EXPECT_EQ(Contents(buffer), "kept");
}

TEST(CopyStreamToBuffer, AReadOfNothingBeforeTheEndFails) {
    Buffer buffer;
    EndlessStream stuck(-1, false);
    EXPECT_EQ(CopyStreamToBuffer(buffer, stuck), -1);
}

TEST(CopyStreamToBuffer, AMissingBlockFails) {
    RefusingBuffer buffer;
    EndlessStream stream(10);
    EXPECT_EQ(CopyStreamToBuffer(buffer, stream), -1);
}

TEST(CopyStreamToBuffer, StopsAtTheLoadLimitAndFailsWhenMoreIsLeft) {
    {
        OneBlockBuffer buffer;
        EndlessStream exactlyTheLimit(LoadLimit);
        EXPECT_EQ(CopyStreamToBuffer(buffer, exactlyTheLimit), LoadLimit);
    }
    OneBlockBuffer buffer;
    EndlessStream oneByteMore(int64_t{LoadLimit} + 1);
    EXPECT_EQ(CopyStreamToBuffer(buffer, oneByteMore), -1);
    EXPECT_EQ(buffer.GetLength(), LoadLimit) << "no read goes past the limit";
}

TEST(CopyStreamToBuffer, ReadsABoundedBufferStream) {
    Buffer source;
    Fill(source, PatternBytes(20000));
    BufferStream stream;
    ASSERT_TRUE(stream.Open(&source, false, 100, 19000));
    Buffer copy;
    EXPECT_EQ(CopyStreamToBuffer(copy, stream), 18900);
    EXPECT_EQ(Contents(copy), PatternBytes(20000).substr(100, 18900));
}

TEST(CopyBufferToStream, WritesOnePiecePerBlock) {
    Buffer buffer;
    Fill(buffer, PatternBytes(20000));
    RecordingStream stream;
    EXPECT_EQ(CopyBufferToStream(buffer, stream), 20000);
    EXPECT_EQ(stream.Pieces, (std::vector<int64_t>{8192, 8192, 3616}));
}

TEST(CopyBufferToStream, AWriteOfNothingEndsTheCopy) {
    Buffer buffer;
    Fill(buffer, PatternBytes(20000));
    RecordingStream full(10000);
    EXPECT_EQ(CopyBufferToStream(buffer, full), 10000);
    EXPECT_EQ(full.Pieces, (std::vector<int64_t>{8192, 8192, 6384}));
    Stream refusing;
    EXPECT_EQ(CopyBufferToStream(buffer, refusing), -1);
}

TEST(CopyBufferToStream, FillsAFileThroughAStream) {
    TempFolder folder;
    const std::string path = folder.Path("copied");
    Buffer buffer;
    Fill(buffer, PatternBytes(20000));
    FileStream file;
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    EXPECT_EQ(CopyBufferToStream(buffer, file), 20000);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), PatternBytes(20000));
}

TEST(AppendText, AppendsTheBytesWithoutTheNul) {
    Buffer buffer;
    EXPECT_TRUE(AppendText(nullptr, buffer));
    EXPECT_TRUE(AppendText("", buffer));
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
    EXPECT_TRUE(AppendText("ab", buffer));
    EXPECT_TRUE(AppendText("c", buffer));
    EXPECT_EQ(Contents(buffer), "abc");
}

TEST(AppendText, ReportsTextThatDidNotFit) {
    RefusingBuffer buffer;
    EXPECT_FALSE(AppendText("line", buffer));
    EXPECT_TRUE(AppendText("", buffer));
}

TEST(CompareBuffers, LengthDecidesFirstThenUnsignedBytes) {
    struct Case {
        std::string A;
        std::string B;
        int Order;
    };
    const std::string big = PatternBytes(20000);
    std::string bigChanged = big;
    bigChanged[16385] = static_cast<char>(bigChanged[16385] + 1);
    for (const Case& c :
         {Case{"abc", "abd", -1}, Case{"abd", "abc", 1}, Case{"abcd", "abd", 1}, Case{"", "", 0},
          Case{"\x80", "\x7f", 1}, Case{"\x7f", "\xff", -1}, Case{"ab", "abc", -1}, Case{big, big, 0},
          Case{big, bigChanged, -1}, Case{bigChanged, big, 1}}) {
        SCOPED_TRACE(c.A.substr(0, 8) + " vs " + c.B.substr(0, 8));
        Buffer a;
        Buffer b;
        Fill(a, c.A);
        Fill(b, c.B);
        EXPECT_EQ(CompareBuffers(a, b), c.Order);
    }
}

TEST(SplitLines, LineTable) {
    using L = std::vector<std::string>;
    struct Case {
        std::string Text;
        L Expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\nx", {"", "x"}},
        {"\nx", {"", "x"}},
        {"\n\nz", {"", "", "z"}},
        {"x\ny\n", {"x", "y"}},
        {"abc\r", {"abc"}},
        {std::string("p\0q\r\nr", 6), {"p", "r"}},
        {"a\rb", {"a", "b"}},
        {"a\r\rb\r", {"a", "", "b"}},
        {"\r", {""}},
        {"\n\r\n\r", {"", "", ""}},
        {"one line", {"one line"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Text));
        EXPECT_EQ(Lines(c.Text), c.Expected);
    }
}

TEST(SplitLines, ReplacesWhatTheArrayHeld) {
    Buffer buffer;
    Fill(buffer, "x\ny");
    StringArray lines;
    lines.Add("stale");
    lines.Add("stale");
    lines.Add("stale");
    EXPECT_EQ(SplitLines(lines, buffer), 2);
    ASSERT_EQ(lines.GetSize(), 2);
    EXPECT_STREQ(lines.GetAt(1).GetString(), "y");
}

TEST(SplitLines, LinesCrossBlockBoundaries) {
    std::string text(10000, 'a');
    text[9000] = '\r';
    text[9001] = '\n';
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 9000u);
    EXPECT_EQ(lines[1].size(), 998u);

    std::string split(16390, 'b');
    split[8191] = '\r'; // the CR LF pair itself straddles the boundary
    split[8192] = '\n';
    split[16383] = '\r'; // a lone CR at the end of a block
    EXPECT_EQ(Lines(split), (std::vector<std::string>{std::string(8191, 'b'), std::string(8190, 'b'),
                                                      std::string(6, 'b')}));
}

TEST(SplitLines, ManyLinesKeepTheirOrder) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        expected.push_back("line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '.'));
        text += expected.back() + (i % 3 == 0 ? "\n" : "\r\n");
    }
    EXPECT_EQ(Lines(text), expected);
}

TEST(SplitLines, EveryByteBelongsToALine) {
    // Rejoining with a single LF must give back every byte that is not part of a line end.
    const std::string text = "a\rb\r\r\nc\n\rd\r";
    std::string kept;
    for (const std::string& line : Lines(text))
        kept += line;
    EXPECT_EQ(kept, "abcd");
}

TEST(ReadLine, GivesTheLineAndWhereTheNextBegins) {
    Buffer buffer;
    Fill(buffer, "ab\r\ncd\ref\ngh");
    struct Case {
        int Start;
        const char* Line;
        int Next;
    };
    for (const Case& c : {Case{0, "ab", 4}, Case{4, "cd", 7}, Case{7, "ef", 10}, Case{10, "gh", 13},
                          Case{2, "", 4}, Case{3, "", 4}}) {
        SCOPED_TRACE(c.Start);
        String line;
        int next = -99;
        EXPECT_STREQ(ReadLine(buffer, c.Start, line, next).GetString(), c.Line);
        EXPECT_EQ(next, c.Next);
    }
    for (int start : {-1, 12, 100}) {
        String line("previous");
        int next = -99;
        EXPECT_STREQ(ReadLine(buffer, start, line, next).GetString(), "");
        EXPECT_EQ(next, -99);
    }
}

TEST(SplitLinesRoundTrip, OnlyCrLfTextWithoutOtherLineBytesComesBackUnchanged) {
    struct Case {
        std::string Text;
        bool Same;
    };
    for (const Case& c :
         {Case{"a\r\nb\r\n", true}, Case{"", true}, Case{"\r\n\r\n", true}, Case{"a\r\nb", false},
          Case{"a\nb\n", false}, Case{std::string("a\r\n\0\r\n", 5), false}, Case{"a\rb\r\n", false},
          Case{"x\r", false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.Text));
        EXPECT_EQ(SurvivesSplitAndJoin(c.Text), c.Same);
    }
}

// The block-wise scanner against a plain walk over one contiguous copy, on texts whose line ends fall
// at every offset around the block boundaries and the scanner's sixteen-byte steps.
TEST(SplitLines, AgreesWithAPlainWalkOnMixedText) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 40; ++round) {
        std::string text(static_cast<size_t>(8100 + next() % 8400), 'a');
        const int special = 1 + static_cast<int>(next() % 400);
        for (int i = 0; i < special; ++i) {
            static const char bytes[] = {'\r', '\n', '\r', '\n', '\0', 'b'};
            text[next() % text.size()] = bytes[next() % sizeof bytes];
        }
        std::vector<std::string> expected;
        for (size_t i = 0; i < text.size();) {
            const size_t end = text.find_first_of(std::string("\r\n", 2), i);
            const size_t stop = end == std::string::npos ? text.size() : end;
            expected.emplace_back(text.substr(i, stop - i).c_str());
            i = stop + (stop + 1 < text.size() && text[stop] == '\r' && text[stop + 1] == '\n' ? 2 : 1);
        }
        SCOPED_TRACE(round);
        EXPECT_EQ(Lines(text), expected);
    }
}
