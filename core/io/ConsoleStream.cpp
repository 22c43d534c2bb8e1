// ConsoleStream: byte-sized elements through the C runtime's stdin and stdout.
#include "core/io/ConsoleStream.h"

#include <climits>
#include <cstdio>

#include "core/platform/Console.h"

namespace nxCore {

namespace {

// Input and output pass directly to the C runtime's stdin and stdout, with counts first brought
// into 0 to INT_MAX; a count of -1 therefore moves nothing. The stream holds no state of its own:
// Open only asks whether a console exists, and Read and Write neither depend on it nor check the
// console.
size_t ClampCount(int64_t count) {
    return count <= 0 ? 0 : count > INT_MAX ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(count);
}

} // namespace

bool ConsoleStream::Open(const char* /*path*/, bool /*write*/) {
    return Platform::HasConsole();
}

bool ConsoleStream::CanRead() const {
    return Platform::HasConsole();
}

bool ConsoleStream::CanWrite() const {
    return Platform::HasConsole();
}

bool ConsoleStream::IsOpen() const {
    return Platform::HasConsole();
}

int64_t ConsoleStream::Read(void* destination, int64_t count) {
    const size_t wanted = ClampCount(count);
    return wanted == 0 ? 0 : static_cast<int64_t>(std::fread(destination, 1, wanted, stdin));
}

int64_t ConsoleStream::Write(const void* source, int64_t count) {
    const size_t wanted = ClampCount(count);
    return wanted == 0 ? 0 : static_cast<int64_t>(std::fwrite(source, 1, wanted, stdout));
}

} // namespace nxCore
