// The line scanner's stretch skip against a plain walk over one contiguous copy of the text.
#include "core/io/LineScanner.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace nxCore;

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
