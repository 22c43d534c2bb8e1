// ConsoleStream: a stream that reads the process's standard input and writes its standard output.
#pragma once

#include "core/io/Stream.h"

namespace nxCore {

/// Standard input and output of the C runtime. CanRead, CanWrite and IsOpen answer whether the process
/// has a console, CapabilityA answers true; the other capabilities and IsEndOfStream answer false, so the
/// end of the input shows only as a read of 0 bytes. Size, position and name keep Stream's answers.
class ConsoleStream : public Stream {
public:
    ConsoleStream() noexcept = default;
    ~ConsoleStream() override = default;

    /// True exactly when the process has a console; both arguments are ignored.
    virtual bool Open(const char* path, bool write);

    bool CanRead() const override;
    bool CanWrite() const override;
    bool CapabilityA() const override { return true; }
    bool IsOpen() const override;
    /// Reads up to `count` bytes from standard input: 0 at the end of the input or on an error, never -1.
    int64_t Read(void* destination, int64_t count) override;
    /// Writes to standard output without flushing: the number written, 0 on an error.
    int64_t Write(const void* source, int64_t count) override;
    bool IsEndOfStream() const override { return false; }
};

} // namespace nxCore
