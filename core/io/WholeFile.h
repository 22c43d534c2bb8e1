// Whole files and whole texts: load and save between disk and Buffer, copies between Buffer and Stream,
// appending text and comparison. Splitting text into lines is LineScanner's.
#pragma once

#include "core/io/Buffer.h"
#include "core/io/FileStream.h"
#include "core/io/Stream.h"
#include "core/platform/File.h"
#include "core/platform/ReplaceFile.h"
#include "core/text/String.h"

namespace nxCore {

/// The most bytes CopyStreamToBuffer takes from a stream: 1 GiB.
inline constexpr int LoadLimit = 1 << 30;

/// The most blocks one read of CopyStreamToBuffer fills from a file (256 KiB). The first read fills one
/// block and each full read doubles the next, so a small file costs no more blocks than it needs.
inline constexpr int FileReadBlocks = 32;

/// Reads LoadFile makes of a file that another writer changes while it is read, before it gives up.
inline constexpr int LoadAttempts = 4;
/// Milliseconds LoadFile waits before it reads an overtaken file again, doubled for each further read, so
/// that a writer still at work may finish: 50, 100 and 200 ms.
inline constexpr int LoadRepeatPause = 50;

/// Replaces the buffer's content with the bytes of the file at `path` (raw bytes, no conversion). False
/// when the file cannot be opened (the buffer is then left as it was) and when it cannot be read whole:
/// a read error, a block that cannot be obtained, or a file larger than LoadLimit. A file that another
/// writer changes while it is read (its stamp after the read differs from the one at the start, or the read
/// ends before the size the file had at the start) is read again after a pause, LoadAttempts times in all;
/// when it changes every time, or cannot be opened again, the load fails and the buffer holds what a read
/// left. The empty path names no file.
bool LoadFile(const String& path, Buffer& buffer);
/// LoadFile that also gives the stamp of the file whose bytes it loaded, which a later save can check:
/// the stamp the file had both before and after the read that gave those bytes.
bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp);
/// LoadFile through `file`, which it opens for each read and closes when done, so that a FileStream of a
/// derived type sees every read.
bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp, FileStream& file);

/// The step at which a load failed.
enum class LoadStage {
    None,              ///< nothing failed
    Open,              ///< the file could not be opened (missing, a folder, not ours to read)
    Stamp,             ///< the opened file's identity and size could not be read
    Read,              ///< a read failed or gave nothing before the end, or no block could be had
    TooLarge,          ///< the file holds more than LoadLimit bytes
    OvertakenEachRead, ///< another writer changed the file while it was read, every one of LoadAttempts times
};

/// Why a load failed: the step, and the system's error code of it (0 when the system gave none).
struct LoadFailure {
    LoadStage Stage = LoadStage::None;
    int SystemError = 0;
};

/// LoadFile that also tells why it failed (through `file`, as above, in the second form).
bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp, LoadFailure& failure);
bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp, FileStream& file,
              LoadFailure& failure);

/// Replaces the content of the file at `path` with the buffer's bytes, or creates the file, so that the
/// file holds either its old bytes or the new ones, never a mix (Platform::ReplaceFileContent, which the
/// blocks are handed to as they are). True only when the file holds the new bytes.
bool SaveFile(const String& path, const Buffer& buffer);
/// SaveFile that also tells the caller how a failure ended, including the case in which the file may be
/// damaged and a recovery copy holds its old bytes.
bool SaveFile(const String& path, const Buffer& buffer, Platform::SaveResult& result);

/// SaveFile that replaces the file only while it still holds `loaded`, the bytes LoadFile gave together
/// with `stamp`: a file another writer changed since is left alone and `result` says SaveStatus::Overtaken.
bool SaveFile(const String& path, const Buffer& buffer, const Buffer& loaded,
              const Platform::FileStamp& stamp, Platform::SaveResult& result);

/// Replaces the buffer's content with what the stream delivers from its position to its end, reading
/// straight into the blocks, one block per Read. Returns the new length; -1 when the stream cannot be read
/// (the buffer is then untouched), when a block cannot be obtained, when a read fails or delivers nothing
/// before the stream reports its end, and when more than LoadLimit bytes are left. After -1 the buffer
/// holds what was read.
int CopyStreamToBuffer(Buffer& buffer, Stream& stream);
/// CopyStreamToBuffer for a file, whose reads (FileStream::ReadInto) fill up to FileReadBlocks blocks
/// each: the same results, with fewer system calls.
int CopyStreamToBuffer(Buffer& buffer, FileStream& file);

/// Writes the buffer's bytes to the stream straight from the blocks, one piece per block. Returns the
/// number of bytes written, which is below the length when a write failed or took nothing; -1 when the
/// stream cannot be written.
int CopyBufferToStream(const Buffer& buffer, Stream& stream);

/// Appends the bytes of the text without its NUL; a null text appends nothing. False when not every byte
/// could be stored (no block could be obtained).
bool AppendText(const char* text, Buffer& buffer);

/// -1, 0 or 1: a shorter buffer orders first, and buffers of one length order by their first differing
/// byte as unsigned values. 0 means both hold the same bytes.
int CompareBuffers(const Buffer& a, const Buffer& b);

} // namespace nxCore
