// Fuzz target for the line splitter: arbitrary bytes (NUL bytes made 'x', since lines are C text), placed
// at any offset of a buffer so line ends fall on every side of the 8192-byte block boundary.
//
// Input: two bytes give the offset (filled with 'x' in front), the rest is the text. SplitLines must give
// exactly the lines of a plain walk (a line ends at CR LF, LF or a lone CR; a final line end makes no
// empty line); ReadLine from line to line must give the same lines; and the lines joined with CR LF must
// split again into the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/LineScanner.h"
#include "core/io/WholeFile.h"

namespace {

using nxCore::Buffer;
using nxCore::String;
using nxCore::StringArray;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<std::string> PlainLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

void Fill(Buffer& buffer, const std::string& text) {
    Require(buffer.Append(text.data(), static_cast<int>(text.size())));
}

void RequireSameLines(const StringArray& lines, const std::vector<std::string>& expected) {
    Require(lines.GetSize() == static_cast<int>(expected.size()));
    for (int i = 0; i < lines.GetSize(); ++i)
        Require(expected[static_cast<size_t>(i)] == lines.GetAt(i).GetString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t offset = (static_cast<size_t>(data[0]) << 8 | data[1]) % 8192 + 8192 - 256;
    std::string text(offset, 'x');
    for (size_t i = 2; i < size; ++i)
        text += data[i] == 0 ? 'x' : static_cast<char>(data[i]);
    const std::vector<std::string> expected = PlainLines(text);

    Buffer buffer;
    Fill(buffer, text);
    StringArray lines;
    Require(nxCore::SplitLines(lines, buffer) == static_cast<int>(expected.size()));
    RequireSameLines(lines, expected);

    String line;
    int start = 0;
    for (const std::string& want : expected) {
        int next = -1;
        nxCore::ReadLine(buffer, start, line, next);
        Require(want == line.GetString() && next > start);
        start = next;
    }
    // A last line without a line end gives a next start one past the end, which is what stops a walk.
    const bool endsWithLineEnd = text.back() == '\r' || text.back() == '\n';
    Require(start == static_cast<int>(text.size()) + (endsWithLineEnd ? 0 : 1));

    std::string joined;
    for (const std::string& each : expected)
        joined += each + "\r\n";
    Buffer rebuilt;
    Fill(rebuilt, joined);
    StringArray again;
    Require(nxCore::SplitLines(again, rebuilt) == static_cast<int>(expected.size()));
    RequireSameLines(again, expected);
    return 0;
}
