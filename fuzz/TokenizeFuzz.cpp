// Fuzz target for Tokenize and Unescape: arbitrary bytes, including NUL, as source text and delimiter set.
//
// Input: one byte n, then up to n delimiter bytes, then the source. Besides what the sanitizers see, it
// checks what the scanner promises: tokens are never empty, they only reorder nothing and invent nothing
// (their concatenation is a subsequence of the source), and decoding never lengthens the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/Tokenize.h"

namespace {

using nxCore::String;

// Builds a String holding exactly these bytes, NUL bytes included.
String MakeString(const uint8_t* data, size_t size) {
    String s;
    for (size_t i = 0; i < size; ++i)
        s.Append(static_cast<char>(data[i]));
    return s;
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void CheckTerminated(const String& s) {
    Require(s.GetString()[s.GetLength()] == '\0');
    Require(s.GetCapacity() == 0 || s.GetLength() < s.GetCapacity());
}

bool IsSubsequence(const std::string& part, const String& whole) {
    size_t matched = 0;
    for (int i = 0; i < whole.GetLength() && matched < part.size(); ++i)
        if (whole.GetAt(i) == part[matched])
            ++matched;
    return matched == part.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t delimiterCount = data[0] % 8 < size - 1 ? data[0] % 8 : size - 1;
    const std::string delimiters(reinterpret_cast<const char*>(data + 1), delimiterCount);
    const String source = MakeString(data + 1 + delimiterCount, size - 1 - delimiterCount);

    nxCore::StringArray tokens;
    nxCore::Tokenize(source, tokens, delimiters.c_str());
    std::string joined;
    for (const String& token : tokens) {
        CheckTerminated(token);
        Require(token.GetLength() > 0);
        joined.append(token.GetString(), static_cast<size_t>(token.GetLength()));
    }
    Require(IsSubsequence(joined, source));

    const String decoded = nxCore::Unescape(source);
    CheckTerminated(decoded);
    Require(decoded.GetLength() <= source.GetLength());
    CheckTerminated(source);
    return 0;
}
