// FileStream: the unbuffered stream over one file, opened for reading, writing from scratch or appending.
#pragma once

#include "core/io/Stream.h"
#include "core/platform/File.h"

namespace nxCore {

/// Every Read and Write is one system call; size and position questions go to the system. While open,
/// other processes may read the file but not write it (Windows). The stream owns its handle and its copy
/// of the path, and closes the file on Close and destruction without flushing it to disk. A new stream is
/// closed (mode 0). Sizes and positions are 64-bit, so files above 4 GiB work.
class FileStream : public Stream {
public:
    enum Mode : int { Closed = 0, Reading = 1, Writing = 2 };

    FileStream() noexcept = default;
    ~FileStream() override;

    /// Closes, then opens `path`: for reading an existing regular file (`write` false, `append` ignored), for
    /// writing a file created or cut to 0 bytes (`append` false), or for writing after the end of a file
    /// created when missing (`append` true). False, with the stream closed, when the file cannot be opened.
    virtual bool Open(const char* path, bool write, bool append);
    /// Open that, for writing, can also ask Windows to leave the file out of content indexing.
    bool Open(const char* path, bool write, bool append, Platform::FileIndexing indexing);

    bool CanRead() const override { return FileMode == Reading; }
    bool CanWrite() const override { return FileMode == Writing; }
    bool CapabilityA() const override { return FileMode != Closed; }
    bool CapabilityB() const override { return FileMode != Closed; }
    bool CapabilityC() const override { return FileMode != Closed; }
    /// The path as passed to Open, in the stream's own copy; null when closed.
    const char* GetName() const override { return Name; }
    void Close() override;
    bool IsOpen() const override { return FileMode != Closed; }
    /// One system read: the bytes read, 0 at the end of the file and when the system fails.
    int64_t Read(void* destination, int64_t count) override;
    /// Reads into several rooms in order (Platform::ReadFileInto, one system call on POSIX): the bytes read,
    /// 0 at the end of the file and when the system fails, -1 when the stream is not open for reading.
    /// Virtual, like Open, so that a derived stream sees these reads too.
    virtual int64_t ReadInto(const Platform::ReadRoom* rooms, int count);
    /// One system write: the bytes written, fewer (often 0) when the system fails.
    int64_t Write(const void* source, int64_t count) override;
    int64_t GetSize() const override;
    int64_t GetPosition() const override;
    int64_t Seek(int64_t position) override;
    /// Asks the system to put the file's data on disk.
    void Flush() override;
    /// False when closed; otherwise whether the position has reached the size.
    bool IsEndOfStream() const override;

    int GetMode() const { return FileMode; }
    /// The open file's stamp (identity, size, modification time); false when closed or the system cannot
    /// say.
    bool GetStamp(Platform::FileStamp& stamp) const;

private:
    Platform::FileHandle File = Platform::NoFile;
    int FileMode = Closed;
    char* Name = nullptr;
};

} // namespace nxCore
