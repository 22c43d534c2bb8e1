// Files of the platform: open, read, write, size, position, flush and close through an opaque handle.
#pragma once

#include <cstdint>

namespace nxCore::Platform {

/// An open file: a Windows handle or a POSIX descriptor, held as an opaque value.
using FileHandle = intptr_t;
/// The handle of no file.
inline constexpr FileHandle NoFile = -1;

enum class FileOpening {
    Read,   ///< an existing file, read access
    Create, ///< write access; the file is created, or cut to 0 bytes when it exists
    Append, ///< write access; the file is created when missing, the position starts at its end
};

/// Whether Windows may index the content of a file written through the handle (POSIX has no such service).
enum class FileIndexing { Indexed, NotIndexed };

/// Opens a regular file; a directory, device, pipe or other non-regular file is refused, as is a null
/// path. Others may read the file while it is open, but not write it (Windows; POSIX has no share
/// modes). NotIndexed asks Windows to leave a written file out of content indexing. The handle is not
/// inherited by child processes. NoFile on failure, with the system's error code for it left for
/// LastSystemError (SystemError.h): POSIX EISDIR or EINVAL for a file that is not regular. On Windows an open
/// for reading that another holder's share mode refuses (a writer, or a replacement under way) is tried again
/// for about a second.
FileHandle OpenFile(const char* path, FileOpening opening, FileIndexing indexing = FileIndexing::Indexed);

/// Reads up to `count` bytes at the position and advances it: the number read, 0 at the end of the file,
/// on failure and for a count of 0 or less.
int ReadFile(FileHandle file, void* destination, int count);

/// Room that a read fills: `Size` writable bytes at `Data`.
struct ReadRoom {
    void* Data;
    int Size;
};

/// The most rooms ReadFileInto fills in one call; rooms past them are left alone.
inline constexpr int ReadRoomLimit = 64;

/// Reads into the rooms in order, filling each before the next, and advances the position: the number
/// of bytes read, less than the rooms hold together only at the end of the file, on failure or when a
/// signal cut the read short; 0 at the end, on failure and for no room. The rooms may hold at most
/// INT_MAX bytes together. POSIX reads them with one call; Windows with one ReadFile per stretch of rooms
/// that follow each other in memory, stopping after one that comes back short, as reading them one by one
/// would.
int ReadFileInto(FileHandle file, const ReadRoom* rooms, int count);

/// Writes `count` bytes at the position and advances it: the number written, which is less than `count`
/// only when the system failed (a full disk); 0 for a count of 0 or less.
int WriteFile(FileHandle file, const void* source, int count);

/// Size of the file in bytes, -1 on failure.
int64_t GetFileSize(FileHandle file);

/// Current position, -1 on failure.
int64_t GetFilePosition(FileHandle file);

/// Moves to an absolute position (past the end is allowed) and returns it; -1 on failure, which includes
/// a negative position.
int64_t SetFilePosition(FileHandle file, int64_t position);

/// Asks the system to put the file's data on disk; the result is not reported.
void FlushFile(FileHandle file);

/// Which file this is: its volume and its index there, which stay while the file is written or renamed. A
/// file put in another's place under its name has another id.
struct FileId {
    uint64_t Volume = 0;
    uint64_t Index = 0;

    bool operator==(const FileId&) const = default;
};

/// What tells one version of a file from another without reading it: which file it is, its size and the
/// time of its last change of content. Equal stamps of one path say the file was most likely not written in
/// between; a writer that keeps size and time shows only in the bytes.
struct FileStamp {
    FileId Id;
    int64_t Size = -1;
    /// The last modification, in the system's own units (POSIX nanoseconds, Windows 100 ns); only compared.
    int64_t Modified = 0;

    bool operator==(const FileStamp&) const = default;
};

/// The stamp of an open file; false when the system cannot say.
bool GetFileStamp(FileHandle file, FileStamp& stamp);

/// Closes the handle; NoFile is ignored. Data stay in the system's cache (no flush).
void CloseFile(FileHandle file);

} // namespace nxCore::Platform
