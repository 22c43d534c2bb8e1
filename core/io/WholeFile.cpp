// Whole files and texts: block-sized transfers between files and buffers, and the safe save of a buffer.
#include "core/io/WholeFile.h"

#include <cstring>

#include "core/io/FileStream.h"
#include "core/platform/SystemError.h"
#include "core/platform/Text.h"
#include "core/platform/Time.h"
#include "core/text/Array.h"

namespace nxCore {

bool LoadFile(const String& path, Buffer& buffer) {
    Platform::FileStamp stamp;
    return LoadFile(path, buffer, stamp);
}

bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp) {
    FileStream file;
    return LoadFile(path, buffer, stamp, file);
}

bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp, LoadFailure& failure) {
    FileStream file;
    return LoadFile(path, buffer, stamp, file, failure);
}

bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp, FileStream& file) {
    LoadFailure failure;
    return LoadFile(path, buffer, stamp, file, failure);
}

namespace {

enum class ReadOutcome { Whole, Overtaken, Failed };

// Why the read of a file that stayed as it was failed: too many bytes, or the system's error of the read.
LoadFailure ReadFailure(const Buffer& buffer) {
    if (buffer.GetLength() >= LoadLimit)
        return {LoadStage::TooLarge, 0};
    return {LoadStage::Read, Platform::LastSystemError()};
}

// One read of the file from its start. A read is whole only when the file's stamp did not move and the
// bytes match the size the file had at the start; a short read (another writer cut the file, and maybe
// wrote it anew) or a grown one is a change, never the whole file. A read that failed is a change too
// when the stamp moved, since the writer explains it (a read at the old end found the file cut), and a
// failure otherwise: a read error, a missing block, the load limit.
ReadOutcome ReadOnce(const String& path, Buffer& buffer, Platform::FileStamp& stamp, FileStream& file,
                     LoadFailure& failure) {
    Platform::FileStamp before;
    if (!file.Open(path.GetString(), /*write=*/false, /*append=*/false)) {
        failure = {LoadStage::Open, Platform::LastSystemError()};
        return ReadOutcome::Failed;
    }
    if (!file.GetStamp(before)) {
        failure = {LoadStage::Stamp, Platform::LastSystemError()};
        file.Close();
        return ReadOutcome::Failed;
    }
    const int length = CopyStreamToBuffer(buffer, file);
    const LoadFailure readFailure = length < 0 ? ReadFailure(buffer) : LoadFailure{};
    Platform::FileStamp after;
    const bool known = file.GetStamp(after);
    const int stampError = Platform::LastSystemError();
    file.Close();
    if (!known) {
        failure = {LoadStage::Stamp, stampError};
        return ReadOutcome::Failed;
    }
    if (after != before)
        return ReadOutcome::Overtaken;
    if (length < 0) {
        failure = readFailure;
        return ReadOutcome::Failed;
    }
    if (length != before.Size)
        return ReadOutcome::Overtaken;
    stamp = before;
    return ReadOutcome::Whole;
}

} // namespace

bool LoadFile(const String& path, Buffer& buffer, Platform::FileStamp& stamp, FileStream& file,
              LoadFailure& failure) {
    int pause = LoadRepeatPause;
    failure = LoadFailure{};
    for (int attempt = 1;; ++attempt) {
        const ReadOutcome outcome = ReadOnce(path, buffer, stamp, file, failure);
        if (outcome != ReadOutcome::Overtaken)
            return outcome == ReadOutcome::Whole;
        if (attempt == LoadAttempts) {
            failure = {LoadStage::OvertakenEachRead, 0};
            return false;
        }
        Platform::PauseThread(pause);
        pause *= 2;
    }
}

bool SaveFile(const String& path, const Buffer& buffer) {
    Platform::SaveResult result;
    return SaveFile(path, buffer, result);
}

namespace {

// The buffer's blocks as they are: one piece per block that holds data. False when the list cannot be made.
bool PiecesOf(const Buffer& buffer, Array<Platform::ByteRange>& pieces) {
    const int length = buffer.GetLength();
    const int pieceCount = (length + BufferBlockSize - 1) / BufferBlockSize;
    if (!pieces.SetSize(pieceCount))
        return false;
    for (int i = 0; i < pieceCount; ++i) {
        const int size = length - i * BufferBlockSize;
        pieces.GetAt(i) = {buffer.GetBlock(i), size < BufferBlockSize ? size : BufferBlockSize};
    }
    return true;
}

bool Save(const String& path, const Buffer& buffer, const Platform::ExpectedContent* expected,
          Array<Platform::ByteRange>& pieces, Platform::SaveResult& result) {
    if (!PiecesOf(buffer, pieces)) {
        result = Platform::SaveResult{};
        result.Stage = Platform::SaveStage::OutOfMemory;
        return false;
    }
    result = Platform::ReplaceFileContent(path.GetString(), pieces.begin(), pieces.GetSize(), expected);
    return result.Status == Platform::SaveStatus::Ok;
}

} // namespace

bool SaveFile(const String& path, const Buffer& buffer, Platform::SaveResult& result) {
    Array<Platform::ByteRange> pieces;
    return Save(path, buffer, nullptr, pieces, result);
}

bool SaveFile(const String& path, const Buffer& buffer, const Buffer& loaded,
              const Platform::FileStamp& stamp, Platform::SaveResult& result) {
    Array<Platform::ByteRange> expectedPieces;
    if (!PiecesOf(loaded, expectedPieces)) {
        result = Platform::SaveResult{};
        result.Stage = Platform::SaveStage::OutOfMemory;
        return false;
    }
    const Platform::ExpectedContent expected = {stamp, expectedPieces.begin(), expectedPieces.GetSize()};
    Array<Platform::ByteRange> pieces;
    return Save(path, buffer, &expected, pieces, result);
}

namespace {

static_assert(FileReadBlocks <= Platform::ReadRoomLimit);

// Trims the rooms to `budget` bytes together: the number of rooms left; `total` becomes what they hold.
int TrimRooms(Platform::ReadRoom* rooms, int count, int budget, int& total) {
    total = 0;
    for (int i = 0; i < count; ++i) {
        if (total == budget)
            return i;
        if (rooms[i].Size > budget - total)
            rooms[i].Size = budget - total;
        total += rooms[i].Size;
    }
    return count;
}

// CopyStreamToBuffer with reads of up to `widest` blocks through `read(rooms, count)`.
template <typename Read> int CopyInBlocks(Buffer& buffer, Stream& stream, int widest, Read read) {
    if (!stream.CanRead())
        return -1;
    buffer.Empty();
    if (stream.IsEndOfStream())
        return 0;
    // The end is asked for only after a short read, so a file is read with one call per read's blocks
    // and, when its size is a multiple of the block size, one final call that finds nothing more.
    int budget = LoadLimit;
    int blocks = 1;
    for (;;) {
        if (budget == 0)
            return stream.IsEndOfStream() ? buffer.GetLength() : -1;
        Platform::ReadRoom rooms[FileReadBlocks];
        int room = 0;
        const int count = TrimRooms(rooms, buffer.GetWriteRooms(rooms, blocks), budget, room);
        if (count == 0)
            return -1;
        const int64_t received = read(rooms, count);
        if (received < 0 || received > room)
            return -1;
        buffer.CommitWrite(static_cast<int>(received));
        budget -= static_cast<int>(received);
        if (received < room && stream.IsEndOfStream()) {
            buffer.ReleaseUnusedBlocks(); // the last read may have left fresh blocks empty
            return buffer.GetLength();
        }
        if (received == 0)
            return -1;
        if (received == room && blocks < widest)
            blocks = 2 * blocks < widest ? 2 * blocks : widest;
    }
}

} // namespace

int CopyStreamToBuffer(Buffer& buffer, Stream& stream) {
    return CopyInBlocks(buffer, stream, 1, [&stream](const Platform::ReadRoom* rooms, int /*count: 1*/) {
        return stream.Read(rooms[0].Data, rooms[0].Size);
    });
}

int CopyStreamToBuffer(Buffer& buffer, FileStream& file) {
    return CopyInBlocks(buffer, file, FileReadBlocks, [&file](const Platform::ReadRoom* rooms, int count) {
        return file.ReadInto(rooms, count);
    });
}

int CopyBufferToStream(const Buffer& buffer, Stream& stream) {
    if (!stream.CanWrite())
        return -1;
    const int length = buffer.GetLength();
    int position = 0;
    while (position < length) {
        int size = BufferBlockSize;
        const char* piece = buffer.GetReadPointer(position, size);
        const int64_t written = stream.Write(piece, size);
        if (written <= 0 || written > size)
            break;
        position += static_cast<int>(written);
    }
    return position;
}

bool AppendText(const char* text, Buffer& buffer) {
    return !text || buffer.Append(text, Platform::TextLength(text));
}

int CompareBuffers(const Buffer& a, const Buffer& b) {
    const int length = a.GetLength();
    if (length != b.GetLength())
        return length < b.GetLength() ? -1 : 1;
    // Both hold byte p in block p / 8192, so the blocks pair up one to one.
    for (int i = 0, position = 0; position < length; ++i, position += BufferBlockSize) {
        const int size = length - position < BufferBlockSize ? length - position : BufferBlockSize;
        const int order = std::memcmp(a.GetBlock(i), b.GetBlock(i), static_cast<size_t>(size));
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace nxCore
