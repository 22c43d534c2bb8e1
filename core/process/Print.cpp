// Print: a stack attempt for short messages, then doubling heap buffers up to a ceiling.
#include "core/process/Print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nxCore {

namespace {

constexpr int StackSize = 256;
constexpr int FirstHeapSize = 512;
constexpr int LargestHeapSize = 1 << 20;

// Formats into `size` bytes and reports whether the whole message fit. The destination always holds text
// that ends in a NUL at size - 1 at the latest, also when the formatter reports an error before writing
// anything. Each attempt works on its own copy of the arguments, so every attempt starts from the first.
NX_PRINTF_FORMAT(3, 0)
bool FormatInto(char* destination, int size, const char* format, va_list arguments) {
    destination[0] = '\0';
    va_list attempt;
    va_copy(attempt, arguments);
    const int length = std::vsnprintf(destination, static_cast<size_t>(size), format, attempt);
    va_end(attempt);
    destination[size - 1] = '\0';
    return length >= 0 && length < size;
}

void Write(const char* text) {
    const size_t length = std::strlen(text);
    if (length > 0)
        std::fwrite(text, 1, length, stdout);
}

} // namespace

void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char stackBuffer[StackSize];
    if (FormatInto(stackBuffer, StackSize, format, arguments)) {
        Write(stackBuffer);
    } else {
        // A fresh buffer per attempt; the one before is released first, so a failing allocation holds
        // nothing.
        for (int size = FirstHeapSize;; size *= 2) {
            std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
            if (FormatInto(buffer.get(), size, format, arguments) || size == LargestHeapSize) {
                Write(buffer.get());
                break;
            }
        }
    }
    va_end(arguments);
}

} // namespace nxCore
