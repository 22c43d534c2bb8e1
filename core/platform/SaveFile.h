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
    Failed,  ///< the path holds exactly the old bytes, with its metadata (or still does not exist)
    Damaged, ///< an in-place rewrite failed and so did the restore; RecoveryPath holds the old bytes
};

struct SaveResult {
    SaveStatus Status = SaveStatus::Failed;
    /// Short name of the step that failed (for diagnostics). Empty on success, except when a step after
    /// the switch failed without harm (the folder's flush to disk), which is named here as a warning.
    const char* Stage = "";
    /// The system's error code of the failing call (errno or GetLastError), 0 when none.
    int SystemError = 0;
    /// Damaged only: a copy of the old bytes, when one could be made; otherwise empty.
    std::string RecoveryPath;
};

/// Replaces the content of the file at `path` with the concatenation of `pieces` (written straight from
/// their memory, one system call per piece where the system takes it whole), or creates the file.
///
/// A symbolic link is followed and its target replaced in the target's folder; the link stays. A dangling
/// link, a read-only file, a directory or other non-regular file, and a missing folder fail before
/// anything is created. The new content normally goes to a temporary file beside the target, flushed and
/// given the target's owner, permissions and labels (POSIX) before it takes the target's name; hard links
/// are split by that. Where the folder does not allow that (a bind-mounted file, a folder we may not
/// write) the file is rewritten in place after space has been reserved, and its old bytes are written
/// back when the rewrite fails. Debris from a killed process can only be a file named after the target
/// with our temporary pattern (`.<name>.<16 hex>.tmp`/`.orig` on POSIX, `<name>.<16 hex>.tmp`/`.bak` on
/// Windows). Not safe to call from two threads for the same file; two processes each replace it whole.
SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount);

} // namespace nxCore::Platform
