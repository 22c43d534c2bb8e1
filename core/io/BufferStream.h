// BufferStream: a stream that reads a Buffer from a position or appends to it.
#pragma once

#include "core/io/Buffer.h"
#include "core/io/Stream.h"

namespace nxCore {

/// A stream over a caller's Buffer, which it neither owns nor empties. Read mode keeps a position between
/// `start` (the lowest position Seek reaches) and the read limit `end` (-1: none); write mode keeps no
/// position (GetPosition -1) and appends at the end of the buffer. A new stream is detached.
class BufferStream : public Stream {
public:
    BufferStream() noexcept = default;
    ~BufferStream() override;

    /// Closes, then attaches to `buffer`; false (detached) for a null buffer. Read mode starts at the larger
    /// of `start` and 0. In write mode an `end` other than -1 is the length the buffer never grows past.
    virtual bool Open(Buffer* buffer, bool write, int start, int end);
    /// Open(buffer, write, 0, -1).
    bool Open(Buffer* buffer, bool write) { return Open(buffer, write, 0, -1); }

    bool CanRead() const override { return Target && Position != -1; }
    bool CanWrite() const override { return Target && Position == -1; }
    bool CapabilityA() const override { return CanRead(); }
    bool CapabilityB() const override { return CanRead(); }
    /// "BufferStream".
    const char* GetName() const override { return "BufferStream"; }
    void Close() override;
    bool IsOpen() const override { return Target != nullptr; }
    /// Copies from the position, stopping at the read limit and at the buffer's length; a count of -1 reads
    /// everything up to them.
    int64_t Read(void* destination, int64_t count) override;
    /// Appends and returns the number of bytes stored: fewer than `count` when the end bound is reached or
    /// no block can be obtained. A count above INT_MAX is taken as INT_MAX, the most a Buffer holds: the
    /// bytes stored are then still the first ones of `source`, where the count's low 32 bits could name
    /// any amount, a negative one included.
    int64_t Write(const void* source, int64_t count) override;
    /// The buffer's length, which the read limit does not shorten.
    int64_t GetSize() const override;
    int64_t GetPosition() const override { return Position; }
    /// Clamps to start ... the smaller of the length and the read limit (never below 0); -1 in write mode.
    /// The position is compared whole, high half included: one beyond the range of int lands at the limit,
    /// as any position past it does, and not at its low 32 bits, which would be an unrelated place.
    int64_t Seek(int64_t position) override;
    bool IsEndOfStream() const override;

private:
    /// The read limit: the buffer's length, cut to `end` when there is one.
    int ReadLimit() const;

    Buffer* Target = nullptr;
    int Position = -1;
    int Start = 0;
    int End = -1;
};

} // namespace nxCore
