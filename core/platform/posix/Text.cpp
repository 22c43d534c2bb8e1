// POSIX text services: byte semantics, ASCII case folding.
#include "core/platform/Text.h"

#include <climits>
#include <cstring>

namespace nxCore::Platform {

int TextLength(const char* text) {
    if (!text)
        return 0;
    // A text longer than an int can count is counted as INT_MAX bytes, never as a negative length.
    const size_t length = std::strlen(text);
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

static int FoldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

int CompareNoCase(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++p, ++q) {
        const int difference = FoldAscii(*p) - FoldAscii(*q);
        if (difference != 0 || *p == 0)
            return difference;
    }
}

const char* const TextFileLineEnd = nullptr;

bool TextEqual(const char* a, const char* b, int count) {
    return count <= 0 || std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}

int FindEqualText(const char* text, int length, const char* pattern, int patternLength) {
    if (patternLength <= 0)
        return length >= 0 ? 0 : -1;
    if (length < patternLength)
        return -1;
    const char* const end = text + (length - patternLength) + 1; // past the last position the pattern fits at
    for (const char* at = text; at < end; ++at) {
        at = static_cast<const char*>(std::memchr(at, pattern[0], static_cast<size_t>(end - at)));
        if (!at)
            return -1;
        if (std::memcmp(at + 1, pattern + 1, static_cast<size_t>(patternLength) - 1) == 0)
            return static_cast<int>(at - text);
    }
    return -1;
}

} // namespace nxCore::Platform
