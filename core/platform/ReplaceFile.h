// Safe replacement of a file's whole content: the file holds its old bytes or its new bytes, never a mix.
#pragma once

#include <cstdint>
#include <string>

#include "core/platform/File.h"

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
    Changed, ///< the file no longer held the expected content; nothing was written
};

/// The step of a save that failed; SaveStageName gives each a short text for diagnostics.
enum class SaveStage {
    None,               ///< nothing failed
    Arguments,          ///< no path, or pieces that describe no memory
    OutOfMemory,        ///< the list of pieces could not be made
    ResolvePath,        ///< the path could not be followed to a file or to a free name
    ResolveFolder,      ///< the folder of a new file could not be followed
    OpenFolder,         ///< the target's folder could not be opened
    ProbeNewName,       ///< a free name could not be told from a link to nothing
    DanglingLink,       ///< the path is a link to nothing, which would create the file elsewhere
    OpenTarget,         ///< the existing target could not be opened
    IdentifyTarget,     ///< the target's identity and attributes could not be read
    NotRegularFile,     ///< the target is a folder, device or other non-regular file
    ReadOnlyFile,       ///< the target is read-only
    NotWritable,        ///< the target may not be written by this process
    RandomName,         ///< no random name could be drawn for a file of ours
    CreateTemporary,    ///< the temporary file could not be created
    WriteTemporary,     ///< the new bytes could not be written to the temporary file
    SetMode,            ///< a new file could not be given its permissions
    IdentifyTemporary,  ///< the temporary file's owner could not be read
    CopyOwner,          ///< the temporary file could not be given the target's owner
    ListAttributes,     ///< the target's extended attributes could not be listed
    ReadAttribute,      ///< one of the target's extended attributes could not be read
    CopyAttribute,      ///< an extended attribute could not be copied to the temporary file
    CopyMode,           ///< the temporary file could not be given the target's permissions
    FlushTemporary,     ///< the temporary file could not be flushed to disk
    CloseTemporary,     ///< closing the temporary file reported an error
    IdentifyAgain,      ///< the target could not be identified again just before the switch
    ReplacedMeanwhile,  ///< another writer replaced the target while the save ran
    Rename,             ///< the temporary file could not take the target's name
    Replace,            ///< the system's replacement of the target failed
    FlushFolder,        ///< after the switch, the folder could not be flushed (a warning only)
    OpenForRewrite,     ///< the target could not be opened for its in-place rewrite
    IdentifyForRewrite, ///< the target opened for the rewrite could not be identified
    ReadOldContent,     ///< the old bytes could not be read for the in-place rewrite
    ReserveSpace,       ///< room for the larger new content could not be reserved
    Rewrite,            ///< writing the new bytes in place failed
    CutToNewSize,       ///< the rewritten file could not be cut to its new size
    FlushRewrite,       ///< the rewritten file could not be flushed to disk
    ContentChanged,     ///< the file no longer holds the content the save expected to replace
};

/// A short lower-case text naming the stage ("create temporary file"); "" for None.
const char* SaveStageName(SaveStage stage);

struct SaveResult {
    SaveStatus Status = SaveStatus::Failed;
    /// The step that failed. None on success, except when a step after the switch failed without harm
    /// (FlushFolder), which is named here as a warning.
    SaveStage Stage = SaveStage::None;
    /// The system's error code of the failing call (errno or GetLastError), 0 when none.
    int SystemError = 0;
    /// Damaged only: a copy of the old bytes, when one could be made; otherwise empty.
    std::string RecoveryPath;
};

/// What the file is expected to hold when a save comes to replace it: the content as it was loaded, and
/// the file's stamp then.
struct ExpectedContent {
    FileStamp Stamp;
    const ByteRange* Pieces = nullptr;
    int Count = 0;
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
/// Windows).
///
/// One save per process at a time: the clean-up of the temporary file on a signal or a console close is
/// process-wide state. Two processes may save the same file at once; each replaces it whole.
///
/// With `expected`, the file is replaced only while it still holds the expected content (its stamp
/// first, then its bytes); a file that changed or went away since is left alone and the result is
/// Changed, so that the caller can read it again.
SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount,
                              const ExpectedContent* expected = nullptr);

} // namespace nxCore::Platform
