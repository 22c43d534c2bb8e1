// BufferedFileStream: a file stream that gathers writes in memory and hands them to the file in large pieces.
#pragma once

#include "core/io/FileStream.h"
#include "core/io/Stream.h"

namespace nxCore {

/// Opens files and answers every query as FileStream does, working on the file alone: GetSize and
/// GetPosition do not count pending bytes. Writes are gathered in a heap buffer of the capacity given at
/// construction and reach the file when the buffer fills, on Flush, on Seek (first, so they land where
/// they were written) and on Close or destruction. Only Flush also asks the system to put its cache on
/// disk. A new stream is closed.
class BufferedFileStream : public Stream {
public:
    static constexpr int DefaultCapacity = 64 * 1024;

    /// A capacity below 1 counts as 1.
    explicit BufferedFileStream(int capacity = DefaultCapacity) noexcept;
    ~BufferedFileStream() override;

    /// As FileStream::Open, with a written file left out of content indexing; also false when the write
    /// buffer cannot be allocated.
    virtual bool Open(const char* path, bool write, bool append);

    bool CanRead() const override { return File.CanRead(); }
    bool CanWrite() const override { return File.CanWrite(); }
    bool CapabilityA() const override { return File.CapabilityA(); }
    bool CapabilityB() const override { return File.CapabilityB(); }
    bool CapabilityC() const override { return File.CapabilityC(); }
    const char* GetName() const override { return File.GetName(); }
    /// Writes the pending bytes (a failure there is not reported) and closes the file without flushing it.
    void Close() override;
    bool IsOpen() const override { return File.IsOpen(); }
    int64_t Read(void* destination, int64_t count) override { return File.Read(destination, count); }
    /// Takes the whole count and returns it (0 for a count of 0 or less); -1 when refused or when emptying
    /// the full buffer wrote short, in which case the pending bytes are dropped and the rest of this call is
    /// not taken.
    int64_t Write(const void* source, int64_t count) override;
    int64_t GetSize() const override { return File.GetSize(); }
    int64_t GetPosition() const override { return File.GetPosition(); }
    /// Writes the pending bytes first; -1 when that write falls short (the bytes are dropped) or the move
    /// fails.
    int64_t Seek(int64_t position) override;
    /// Writes the pending bytes (a failure is not reported) and asks the system to put them on disk.
    void Flush() override;
    bool IsEndOfStream() const override { return File.IsEndOfStream(); }

    int GetCapacity() const { return BufferCapacity; }
    int GetPendingCount() const { return PendingCount; }

private:
    /// Writes out and drops the pending bytes; false when the file took fewer.
    bool WritePending();

    FileStream File;
    char* WriteBuffer = nullptr;
    int PendingCount = 0;
    int BufferCapacity;
};

} // namespace nxCore
