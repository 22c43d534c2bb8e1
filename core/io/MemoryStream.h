// MemoryStream: a read-only stream over a caller's block of memory.
#pragma once

#include "core/io/Stream.h"

namespace nxCore {

/// Reads a caller's bytes, which must outlive the stream's use of them and are never freed by it. It
/// answers like the other read streams: open and readable while attached, size, position and seeking
/// within 0 ... length. A new stream is detached.
class MemoryStream : public Stream {
public:
    MemoryStream() noexcept = default;
    ~MemoryStream() override = default;

    /// Closes, then attaches to `length` bytes at `data` at position 0; a length of -1 takes the data as
    /// NUL-terminated text and counts it. False (detached) for null data or a length below -1.
    bool Open(const void* data, int64_t length);

    bool CanRead() const override { return Data != nullptr; }
    void Close() override;
    bool IsOpen() const override { return Data != nullptr; }
    /// Copies up to `count` bytes from the position; 0 for a count of 0 or less and at the end.
    int64_t Read(void* destination, int64_t count) override;
    int64_t GetSize() const override { return Data ? Length : -1; }
    int64_t GetPosition() const override { return Data ? Position : -1; }
    /// Clamps to 0 ... length.
    int64_t Seek(int64_t position) override;
    bool IsEndOfStream() const override { return !Data || Position >= Length; }

private:
    const char* Data = nullptr;
    int64_t Length = 0;
    int64_t Position = 0;
};

} // namespace nxCore
