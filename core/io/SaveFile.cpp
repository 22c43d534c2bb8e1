// SaveFile: hands the buffer's blocks, as they are, to the platform's safe replacement of a file.
#include "core/io/WholeFile.h"

namespace nxCore {

bool SaveFile(const String& path, const Buffer& buffer) {
    Platform::SaveResult result;
    return SaveFile(path, buffer, result);
}

bool SaveFile(const String& path, const Buffer& buffer, Platform::SaveResult& result) {
    // The blocks go to the file as they are: one piece per block that holds data.
    const int length = buffer.GetLength();
    const int pieceCount = (length + BufferBlockSize - 1) / BufferBlockSize;
    Array<Platform::ByteRange> pieces;
    if (!pieces.SetSize(pieceCount)) {
        result = Platform::SaveResult{};
        result.Stage = "memory";
        return false;
    }
    for (int i = 0; i < pieceCount; ++i) {
        const int size = length - i * BufferBlockSize;
        pieces.GetAt(i) = {buffer.GetBlock(i), size < BufferBlockSize ? size : BufferBlockSize};
    }
    result = Platform::ReplaceFileContent(path.GetString(), pieces.begin(), pieceCount);
    return result.Status == Platform::SaveStatus::Ok;
}

} // namespace nxCore
