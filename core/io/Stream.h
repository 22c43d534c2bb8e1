// Stream: the abstract byte stream, whose every operation has a harmless default.
#pragma once

#include <cstdint>

namespace nxCore {

/// A byte stream over some medium. Counts, sizes and positions are 64-bit; -1 means refused (wrong mode,
/// not open, not supported) or unknown. Positions are absolute offsets from the start. A file or buffer
/// stream is open for reading or for writing, never both; a caller asks CanRead or CanWrite first. Every open
/// operation of an implementation closes first, so a stream may be reopened at any time. One thread at a
/// time.
///
/// The defaults here answer false to every query, null to GetName, -1 to every count, size and position,
/// true to IsEndOfStream (so a reader that stops at the end reads nothing), and do nothing on Close and
/// Flush.
class Stream {
public:
    Stream() noexcept = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    /// Open in a mode that accepts Read.
    virtual bool CanRead() const { return false; }
    /// Open in a mode that accepts Write.
    virtual bool CanWrite() const { return false; }
    /// Three further yes/no queries; the file streams answer them with their open state. Nothing in the
    /// library asks any of the four: they stay because they belong to the interface every stream
    /// implements, and the streams that override them (file, buffered file, buffer, console) give fixed
    /// answers to them.
    virtual bool CapabilityA() const { return false; }
    virtual bool CapabilityB() const { return false; }
    virtual bool CapabilityC() const { return false; }
    /// Answered false by every stream of the library; kept, like the three above, as part of the interface.
    virtual bool CapabilityD() const { return false; }
    /// A text naming the stream (a file stream's path), or null.
    virtual const char* GetName() const { return nullptr; }
    /// Ends the use of the medium; closing a closed stream does nothing.
    virtual void Close() {}
    /// Attached to a medium.
    virtual bool IsOpen() const { return false; }
    /// Moves up to `count` bytes into `destination`: the number moved, -1 when refused.
    virtual int64_t Read(void* /*destination*/, int64_t /*count*/) { return -1; }
    /// Moves up to `count` bytes from `source`: the number moved, -1 when refused.
    virtual int64_t Write(const void* /*source*/, int64_t /*count*/) { return -1; }
    /// Total bytes of the medium.
    virtual int64_t GetSize() const { return -1; }
    /// Implemented by no stream and called by no code; kept as part of the interface, in its place between
    /// GetSize and GetPosition among the virtual operations.
    virtual int64_t Reserved(int64_t /*value*/) { return -1; }
    virtual int64_t GetPosition() const { return -1; }
    /// Moves to an absolute position; the position reached.
    virtual int64_t Seek(int64_t /*position*/) { return -1; }
    /// Hands buffered data on to the medium.
    virtual void Flush() {}
    /// No byte can be read at the current position.
    virtual bool IsEndOfStream() const { return true; }
};

} // namespace nxCore
