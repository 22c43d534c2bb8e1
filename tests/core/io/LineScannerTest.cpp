// The lines of a buffer: the line scanner's searches and stretch skip against a plain walk over one
// contiguous copy of the text, and ReadLine and SplitLines with their round trip.
#include "core/io/LineScanner.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "core/io/WholeFile.h"
#include "tests/support/BufferBytes.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Where the first line from `start` begins that does not end in a CR LF pair, in the text cut at `end`.
int PlainSkip(const std::string& whole, int start, int end) {
    const std::string text = whole.substr(0, static_cast<size_t>(end));
    const int length = static_cast<int>(text.size());
    int position = start;
    while (position < length) {
        const size_t found = text.find_first_of(std::string("\r\n", 2), static_cast<size_t>(position));
        const int lineEnd = found == std::string::npos ? length : static_cast<int>(found);
        if (lineEnd + 1 >= length || text[lineEnd] != '\r' || text[lineEnd + 1] != '\n')
            return position;
        position = lineEnd + 2;
    }
    return position;
}

std::vector<int> LineStarts(const std::string& text) {
    std::vector<int> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(static_cast<int>(i));
        const size_t end = text.find_first_of(std::string("\r\n", 2), i);
        if (end == std::string::npos)
            break;
        i = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
    return starts;
}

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

} // namespace

// CR LF lines of every length with a few lone CRs and LFs among them, on texts that span several blocks,
// from every line start, to the end of the text and to a line start further on.
TEST(LineScanner, SkipCrLfLinesAgreesWithAPlainWalk) {
    std::minstd_rand next(777);
    for (int round = 0; round < 30; ++round) {
        std::string text;
        const size_t size = 8000 + next() % 17000;
        while (text.size() < size) {
            text.append(next() % 100, 'x');
            const uint32_t ending = next() % 60;
            text += ending == 0 ? "\r" : ending == 1 ? "\n" : ending == 2 ? "\r\r\n" : "\r\n";
        }
        if (round % 3 == 1)
            text.pop_back(); // ends in a lone CR, or a CR LF cut short
        if (round % 3 == 2)
            text += "tail";
        Buffer buffer;
        ASSERT_TRUE(buffer.Append(text.data(), static_cast<int>(text.size())));
        SCOPED_TRACE(round);
        LineScanner scanner(buffer);
        const std::vector<int> starts = LineStarts(text);
        const int length = static_cast<int>(text.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            const int start = starts[i];
            const int further = starts[std::min(starts.size() - 1, i + 1 + next() % 200)];
            for (const int end : {length, further}) {
                if (end < start)
                    continue;
                ASSERT_EQ(scanner.SkipCrLfLines(start, end), PlainSkip(text, start, end))
                    << "start " << start << ", end " << end;
            }
        }
    }
}

// The searches for a line end or a NUL, and for a "#" or a NUL, against std::string's from every position
// of a text whose bytes of interest stand around a block boundary.
TEST(LineScanner, SearchesThatStopAtANulAgreeWithAPlainSearch) {
    std::string text(BufferBlockSize - 3, 'a');
    text += std::string("#b\0c\r\nd#e\nf", 11) + std::string(40, 'g') + std::string("#\0", 2) + "h";
    Buffer buffer;
    Fill(buffer, text);
    LineScanner scanner(buffer);
    const auto plain = [&](size_t from, const std::string& bytes) {
        const size_t found = text.find_first_of(bytes, from);
        return found == std::string::npos ? static_cast<int>(text.size()) : static_cast<int>(found);
    };
    for (size_t from = BufferBlockSize - 40; from < text.size(); ++from) {
        SCOPED_TRACE(from);
        EXPECT_EQ(scanner.FindEndOrNul(static_cast<int>(from)), plain(from, std::string("\r\n\0", 3)));
        EXPECT_EQ(scanner.FindHashOrNul(static_cast<int>(from)), plain(from, std::string("#\0", 2)));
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
