// Safe replacement of a file's whole content: the file holds its old bytes or its new bytes, never a mix.
#pragma once

#include <cstdint>
#include <string>

namespace nxCore::Platform {

/// One contiguous piece of the new content.
struct ByteRange {
    const void* Data;
    int64_t Size;
};

enum class SaveStatus {
    Ok,      ///< the path holds exactly the new bytes, with the old file's metadata
    Failed,  ///< the path holds exactly the old bytes (or still does not exist)
    Damaged, ///< an in-place rewrite failed and so did the restore; RecoveryPath holds the old bytes
};

struct SaveResult {
    SaveStatus Status = SaveStatus::Failed;
    /// Short name of the step that failed (for diagnostics), empty on success.
    const char* Stage = "";
    /// The system's error code of the failing call (errno or GetLastError), 0 when none.
    int SystemError = 0;
    /// Damaged only: a copy of the old bytes, when one could be made; otherwise empty.
    std::string RecoveryPath;
};

/// Replaces the content of the file at `path` with the concatenation of `pieces`, or creates the file.
/// A symbolic link is followed and its target replaced. A read-only file, a directory or other non-regular
/// file, and a missing folder fail before anything is created. Debris from a killed process can only be a
/// file named after the target with our temporary pattern.
SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount);

} // namespace nxCore::Platform
