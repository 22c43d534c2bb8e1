// FileStream: one platform file call per operation, with the mode deciding what is allowed.
#include "core/io/FileStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace nxCore {

namespace {

// Each operation checks the mode and then passes the request to the platform layer, using one
// handle. Open fills in the name, the handle and the mode in that order, and Close resets all
// three, so a failure on the way ends closed. Counts are clamped to int before a read or write, so
// a larger request is served only in part and the caller must go by the returned number.
int SystemCount(int64_t count) {
    return count <= 0 ? 0 : count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

Platform::FileOpening OpeningFor(bool write, bool append) {
    if (!write)
        return Platform::FileOpening::Read;
    return append ? Platform::FileOpening::Append : Platform::FileOpening::Create;
}

} // namespace

FileStream::~FileStream() {
    FileStream::Close();
}

bool FileStream::Open(const char* path, bool write, bool append) {
    return Open(path, write, append, Platform::FileIndexing::Indexed);
}

bool FileStream::Open(const char* path, bool write, bool append, Platform::FileIndexing indexing) {
    Close();
    if (!path)
        return false;
    const size_t size = std::strlen(path) + 1;
    Name = static_cast<char*>(std::malloc(size));
    if (!Name)
        return false;
    std::memcpy(Name, path, size);
    // The name is copied before this call, so running out of memory cannot leave a file created or
    // cut short.
    File = Platform::OpenFile(path, OpeningFor(write, append), indexing);
    if (File == Platform::NoFile) {
        Close();
        return false;
    }
    // Set only once the handle is valid; the other methods rely on a mode other than Closed to
    // mean an open file.
    FileMode = write ? Writing : Reading;
    return true;
}

void FileStream::Close() {
    // Open calls Close first, so this also runs with NoFile on a stream that holds no file.
    Platform::CloseFile(File);
    File = Platform::NoFile;
    FileMode = Closed;
    std::free(Name);
    Name = nullptr;
}

int64_t FileStream::Read(void* destination, int64_t count) {
    if (FileMode != Reading)
        return -1;
    return Platform::ReadFile(File, destination, SystemCount(count));
}

int64_t FileStream::ReadInto(const Platform::ReadRoom* rooms, int count) {
    if (FileMode != Reading)
        return -1;
    return Platform::ReadFileInto(File, rooms, count);
}

int64_t FileStream::Write(const void* source, int64_t count) {
    if (FileMode != Writing)
        return -1;
    return Platform::WriteFile(File, source, SystemCount(count));
}

bool FileStream::GetStamp(Platform::FileStamp& stamp) const {
    return FileMode != Closed && Platform::GetFileStamp(File, stamp);
}

int64_t FileStream::GetSize() const {
    return FileMode == Closed ? -1 : Platform::GetFileSize(File);
}

int64_t FileStream::GetPosition() const {
    return FileMode == Closed ? -1 : Platform::GetFilePosition(File);
}

int64_t FileStream::Seek(int64_t position) {
    return FileMode == Closed ? -1 : Platform::SetFilePosition(File, position);
}

void FileStream::Flush() {
    if (File != Platform::NoFile)
        Platform::FlushFile(File);
}

bool FileStream::IsEndOfStream() const {
    // Both values are asked for afresh, so a file that has grown since the last call is no longer
    // at its end.
    return FileMode != Closed && GetPosition() >= GetSize();
}

} // namespace nxCore
