// Win32 files: CreateFileA with read sharing, synchronous ReadFile/WriteFile, 64-bit positions.
#include "core/platform/File.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

namespace {

HANDLE Handle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

int64_t MoveFilePointer(FileHandle file, int64_t distance, DWORD method) {
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(Handle(file), static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

// Another program that writes or replaces the file holds it without read sharing for a moment (a
// replacement swaps the files under such a handle), so an open for reading that meets a sharing
// violation waits a little and tries again: 50 tries 20 ms apart, about a second in all.
constexpr int SharingRetries = 50;
constexpr DWORD SharingRetryDelay = 20;
// ReplaceFileA moves the old file to its backup name before it moves the new one to the name, so for an
// instant the name leads nowhere: an open for reading that finds no file looks again a few times, 10 ms
// apart, before the file counts as missing.
constexpr int MissingRetries = 5;
constexpr DWORD MissingRetryDelay = 10;

// CreateFileA with read sharing, retried as above when it opens for reading. Each kind of failure has its
// own count: a save of another program can first hold the file and then empty its name.
HANDLE CreateShared(const char* path, DWORD access, DWORD creation, DWORD attributes) {
    int sharing = 0, missing = 0;
    for (;;) {
        HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ, nullptr, creation, attributes, nullptr);
        if (handle != INVALID_HANDLE_VALUE || access != GENERIC_READ)
            return handle;
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION && sharing++ < SharingRetries)
            Sleep(SharingRetryDelay);
        else if (error == ERROR_FILE_NOT_FOUND && missing++ < MissingRetries)
            Sleep(MissingRetryDelay);
        else
            return handle;
    }
}

} // namespace

FileHandle OpenFile(const char* path, FileOpening opening, FileIndexing indexing) {
    if (!path)
        return NoFile;
    const bool reading = opening == FileOpening::Read;
    const DWORD creation = reading                          ? OPEN_EXISTING
                           : opening == FileOpening::Create ? CREATE_ALWAYS
                                                            : OPEN_ALWAYS;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (indexing == FileIndexing::NotIndexed && !reading)
        attributes |= FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    HANDLE handle = CreateShared(path, reading ? GENERIC_READ : GENERIC_WRITE, creation, attributes);
    if (handle == INVALID_HANDLE_VALUE)
        return NoFile;
    const FileHandle file = reinterpret_cast<FileHandle>(handle);
    // Devices such as CON or NUL open like files; only files on disk are accepted.
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        (opening == FileOpening::Append && MoveFilePointer(file, 0, FILE_END) < 0)) {
        CloseHandle(handle);
        return NoFile;
    }
    return file;
}

int ReadFile(FileHandle file, void* destination, int count) {
    DWORD done = 0;
    if (count <= 0 || !::ReadFile(Handle(file), destination, static_cast<DWORD>(count), &done, nullptr))
        return 0;
    return static_cast<int>(done);
}

int ReadFileInto(FileHandle file, const ReadRoom* rooms, int count) {
    // Windows reads into scattered memory only without the system's cache (ReadFileScatter). Rooms that
    // follow each other in memory (blocks carved in turn from one region) are one room to it, and get one
    // ReadFile together; the others a read each.
    if (count > ReadRoomLimit)
        count = ReadRoomLimit;
    int total = 0;
    for (int i = 0; i < count;) {
        char* start = static_cast<char*>(rooms[i].Data);
        int size = rooms[i].Size;
        for (++i; i < count && static_cast<char*>(rooms[i].Data) == start + size; ++i)
            size += rooms[i].Size;
        const int done = ReadFile(file, start, size);
        total += done;
        if (done < size)
            break;
    }
    return total;
}

int WriteFile(FileHandle file, const void* source, int count) {
    DWORD done = 0;
    if (count <= 0 || !::WriteFile(Handle(file), source, static_cast<DWORD>(count), &done, nullptr))
        return 0;
    return static_cast<int>(done);
}

int64_t GetFileSize(FileHandle file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(Handle(file), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

int64_t GetFilePosition(FileHandle file) {
    return MoveFilePointer(file, 0, FILE_CURRENT);
}

int64_t SetFilePosition(FileHandle file, int64_t position) {
    if (position < 0)
        return -1;
    return MoveFilePointer(file, position, FILE_BEGIN);
}

bool GetFileStamp(FileHandle file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle(file), &info))
        return false;
    stamp.Id.Volume = info.dwVolumeSerialNumber;
    stamp.Id.Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.Modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
    return true;
}

void FlushFile(FileHandle file) {
    FlushFileBuffers(Handle(file));
}

void CloseFile(FileHandle file) {
    if (file != NoFile)
        CloseHandle(Handle(file));
}

} // namespace nxCore::Platform
