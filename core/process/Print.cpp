// Print: a stack attempt for short messages, then doubling heap buffers up to a ceiling.
#include "core/process/Print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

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

// Writes the rendering, after `lead` (a journal priority, or nothing), with one write call.
void Write(std::FILE* stream, const char* lead, const char* text) {
    const size_t leadLength = std::strlen(lead);
    const size_t length = std::strlen(text);
    if (length == 0)
        return;
    if (leadLength == 0) {
        std::fwrite(text, 1, length, stream);
        return;
    }
    std::unique_ptr<char[]> joined(new (std::nothrow) char[leadLength + length]);
    if (!joined) {
        std::fwrite(text, 1, length, stream);
        return;
    }
    std::memcpy(joined.get(), lead, leadLength);
    std::memcpy(joined.get() + leadLength, text, length);
    std::fwrite(joined.get(), 1, leadLength + length, stream);
}

// Formats into doubling heap buffers until the message fits or the largest size was tried, then writes
// the last rendering. A buffer is released only once the next one is in hand, so when the heap refuses
// one, the rendering before it (at first the stack's) is written: the message is cut, never lost.
NX_PRINTF_FORMAT(4, 0)
void WriteFromHeap(std::FILE* stream, const char* lead, const char* stackRendering, const char* format,
                   va_list arguments) {
    std::unique_ptr<char[]> kept;
    const char* rendering = stackRendering;
    for (int size = FirstHeapSize;; size *= 2) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size)]);
        if (!buffer)
            break;
        const bool whole = FormatInto(buffer.get(), size, format, arguments);
        kept = std::move(buffer);
        rendering = kept.get();
        if (whole || size == LargestHeapSize)
            break;
    }
    Write(stream, lead, rendering);
}

NX_PRINTF_FORMAT(3, 0)
void Emit(std::FILE* stream, const char* lead, const char* format, va_list arguments) {
    char stackBuffer[StackSize];
    if (FormatInto(stackBuffer, StackSize, format, arguments))
        Write(stream, lead, stackBuffer);
    else
        WriteFromHeap(stream, lead, stackBuffer, format, arguments);
}

// The journal's "<n>" before a line, where the stream goes to the journal; nothing elsewhere.
void LeadFor(MessageLevel level, Platform::StandardStream stream, char (&lead)[4]) {
    lead[0] = '\0';
    if (Platform::GoesToJournal(stream))
        std::snprintf(lead, sizeof lead, "<%d>", static_cast<int>(level));
}

} // namespace

void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Emit(stdout, "", format, arguments);
    va_end(arguments);
}

void PrintAt(MessageLevel level, const char* format, ...) {
    char lead[4];
    LeadFor(level, Platform::StandardStream::Output, lead);
    va_list arguments;
    va_start(arguments, format);
    Emit(stdout, lead, format, arguments);
    va_end(arguments);
}

void PrintErrorAt(MessageLevel level, const char* format, ...) {
    char lead[4];
    LeadFor(level, Platform::StandardStream::Error, lead);
    // Standard output is buffered where it is not a terminal: what was said there comes first.
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    Emit(stderr, lead, format, arguments);
    va_end(arguments);
}

} // namespace nxCore
