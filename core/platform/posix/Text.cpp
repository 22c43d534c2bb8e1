// POSIX text services: byte semantics, ASCII case folding.
#include "core/platform/Text.h"

#include <cstring>

namespace nxCore::Platform {

int TextLength(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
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

bool TextEqual(const char* a, const char* b, int count) {
    return count <= 0 || std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}

} // namespace nxCore::Platform
