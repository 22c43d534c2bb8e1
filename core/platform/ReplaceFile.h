// Safe replacement of a file's whole content: the file holds its old bytes or its new bytes, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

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
    Damaged, ///< the file may hold neither the old nor the new bytes, or another writer's version is outside
             ///< it: an in-place rewrite failed and so did the restore (RecoveryPath: the old bytes), the
             ///< switch stopped with the name taken by another writer (RecoveryPath: the old bytes,
             ///< NewContentPath: the new), or a file another writer put in place could not be put back
             ///< (RecoveryPath: that file)
    Overtaken, ///< another writer changed the file since it held the expected content; nothing was written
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
    Overtaken,          ///< another writer changed the content the save expected to replace
    LockTarget,         ///< the writers' lock could not be taken (the lock call failed)
    LockHeld,           ///< another save held the writers' lock for all of WriterLockWaitMilliseconds
    ReadForCheck,       ///< the target could not be read to check that it holds the expected content
    HoldTarget,         ///< the target could not be held against other writers (another program has it open)
    MoveBack,           ///< the switch stopped half-way and the old file could not take its name again
    UndoSwitch,         ///< another writer's file was found displaced by the switch and could not be put back
    OpenLockFile,       ///< the lock file beside the target exists but could not be opened
    Stopped,            ///< a signal or console event stopped the process before the rewrite began
};

/// Each stage beside its short lower-case text for diagnostics, in the order of the enumeration.
struct SaveStageText {
    SaveStage Stage;
    const char* Name;
};
inline constexpr SaveStageText SaveStageNames[] = {
    {SaveStage::None, ""},
    {SaveStage::Arguments, "arguments"},
    {SaveStage::OutOfMemory, "out of memory"},
    {SaveStage::ResolvePath, "resolve path"},
    {SaveStage::ResolveFolder, "resolve folder"},
    {SaveStage::OpenFolder, "open folder"},
    {SaveStage::ProbeNewName, "probe new name"},
    {SaveStage::DanglingLink, "dangling link"},
    {SaveStage::OpenTarget, "open target"},
    {SaveStage::IdentifyTarget, "identify target"},
    {SaveStage::NotRegularFile, "not a regular file"},
    {SaveStage::ReadOnlyFile, "read-only file"},
    {SaveStage::NotWritable, "not writable"},
    {SaveStage::RandomName, "random name"},
    {SaveStage::CreateTemporary, "create temporary file"},
    {SaveStage::WriteTemporary, "write temporary file"},
    {SaveStage::SetMode, "set mode"},
    {SaveStage::IdentifyTemporary, "identify temporary file"},
    {SaveStage::CopyOwner, "copy owner"},
    {SaveStage::ListAttributes, "list attributes"},
    {SaveStage::ReadAttribute, "read attribute"},
    {SaveStage::CopyAttribute, "copy attribute"},
    {SaveStage::CopyMode, "copy mode"},
    {SaveStage::FlushTemporary, "flush temporary file"},
    {SaveStage::CloseTemporary, "close temporary file"},
    {SaveStage::IdentifyAgain, "identify target again"},
    {SaveStage::ReplacedMeanwhile, "target replaced meanwhile"},
    {SaveStage::Rename, "rename"},
    {SaveStage::Replace, "replace"},
    {SaveStage::FlushFolder, "flush folder"},
    {SaveStage::OpenForRewrite, "open for rewrite"},
    {SaveStage::IdentifyForRewrite, "identify for rewrite"},
    {SaveStage::ReadOldContent, "read old content"},
    {SaveStage::ReserveSpace, "reserve space"},
    {SaveStage::Rewrite, "rewrite"},
    {SaveStage::CutToNewSize, "cut to new size"},
    {SaveStage::FlushRewrite, "flush rewrite"},
    {SaveStage::Overtaken, "content changed since it was loaded"},
    {SaveStage::LockTarget, "lock target"},
    {SaveStage::LockHeld, "lock held by another save"},
    {SaveStage::ReadForCheck, "read for check"},
    {SaveStage::HoldTarget, "hold target against other writers"},
    {SaveStage::MoveBack, "move the old file back"},
    {SaveStage::UndoSwitch, "undo switch"},
    {SaveStage::OpenLockFile, "open lock file"},
    {SaveStage::Stopped, "stopped"},
};

namespace detail {
constexpr bool EveryStageInItsPlace() {
    for (size_t i = 0; i < std::size(SaveStageNames); ++i)
        if (static_cast<size_t>(SaveStageNames[i].Stage) != i)
            return false;
    return std::size(SaveStageNames) == static_cast<size_t>(SaveStage::Stopped) + 1;
}
} // namespace detail
static_assert(detail::EveryStageInItsPlace(), "SaveStageNames lists every stage once, in its order");

/// A short lower-case text naming the stage ("create temporary file"); "" for None.
const char* SaveStageName(SaveStage stage);

struct SaveResult {
    SaveStatus Status = SaveStatus::Failed;
    /// The step that failed. None on success, except when a step after the switch failed without harm
    /// (FlushFolder), which is named here as a warning.
    SaveStage Stage = SaveStage::None;
    /// The system's error code of the failing call (errno or GetLastError), 0 when none.
    int SystemError = 0;
    /// Damaged only: the copy of the version the file lacks (see Damaged), when one could be made.
    std::string RecoveryPath;
    /// Damaged only: where the new bytes are, when the switch stopped with them outside the file.
    std::string NewContentPath;
};

/// How long a save waits for another save of the same file to finish before it gives up.
inline constexpr int WriterLockWaitMilliseconds = 5000;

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
/// given the target's owner, permissions and labels (POSIX) before it takes the target's name. Where that
/// would lose something (a file with more than one hard link, whose other names would keep the old
/// content) or the folder does not allow it (a bind-mounted file, a folder we may not write) the file is
/// rewritten in place after space has been reserved, and its old bytes are written back when the rewrite
/// fails. Signals that end a process (POSIX TERM, INT, HUP; a console close on Windows) wait for the end of
/// an in-place rewrite, and remove what the save made when they come before it. The leftovers of a killed
/// process can only be a file named after the target and the process with our patterns:
/// `.<name>.<pid>-<start>.<16 hex>` on POSIX and `<name>.<pid>-<start>.<16 hex>` on Windows, followed by
/// `.tmp` (the temporary file) or, for copies, by the digest of the new content (`.<16 hex>`) and `.part`
/// and `.orig` (a recovery copy while it is written, and whole) or, on Windows, `.bak` (ReplaceFileA's
/// backup); see TidyLeftovers.
///
/// Saves of one existing file take turns: each holds a lock on an empty lock file beside the target
/// (`.<name>.lock`, on Windows `<name>.lock`; made readable and writable by its maker only and never
/// removed, so that only those who may write the folder can take it) from before its temporary file is made
/// to the end of its write, and one that cannot have it within WriterLockWaitMilliseconds fails
/// (LockTarget). Where the folder takes no lock file the lock falls back to the target itself (POSIX flock,
/// Windows LockFileEx on a range past any data), which anyone who may read the file can hold.
///
/// Other writers are held off where the system allows it, from before the last check of the content to
/// the end of the switch or the rewrite: on Windows the target is held open denying others the right to
/// write (they meet a sharing violation); on Linux a file lease makes other processes' opens of the file
/// wait (for writing during a switch, any open during a rewrite in place). A writer that comes in the few
/// microseconds the system leaves, or one that takes neither, is caught by the check where it can be: the
/// expected content below is what protects its change. One save per process at a time: the clean-up on a
/// signal and the holding back of signals are process-wide state.
///
/// With `expected`, the file is replaced only while it still holds the expected content: checked under
/// the lock just before the switch (its stamp, then its bytes, then its stamp again, then that its name
/// still leads to it). A file that another writer changed, replaced or removed since is left alone and the
/// result is Overtaken, so that the caller can read it again.
SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount,
                              const ExpectedContent* expected = nullptr);

/// What a file beside a copy left by a save that did not finish holds now.
enum class FileBesideCopy {
    HoldsNewContent, ///< the whole new content that save meant to write
    Missing,         ///< nothing: the file is gone
    Unknown,         ///< something else: torn by an interrupted rewrite, or changed since
};

/// A copy a save left that may hold the only remaining copy of some version of the file: kept, and named
/// by every run, until the file holds exactly its bytes.
struct KeptCopy {
    std::string Path;
    /// The save's new content (Windows: its temporary file, when the switch stopped half-way); otherwise
    /// the file's earlier content.
    bool HoldsNewContent = false;
    FileBesideCopy File = FileBesideCopy::Unknown;
};

/// What TidyLeftovers found.
struct Leftovers {
    /// Temporary files and unfinished copies of saves whose process has ended, removed, and copies that
    /// the file again holds exactly.
    int Removed = 0;
    /// The copies kept, in the order found.
    std::vector<KeptCopy> Copies;
};

/// Whether TidyLeftovers removes what no one needs, or only lists the copies it keeps.
enum class Tidying { Remove, ListOnly };

/// Looks for the files that saves of the file at `path` (followed through links, as a save does) left
/// beside it, and recovery copies of it (whole, or still being written) in the system's temporary folder.
/// A file counts only when its name has our exact pattern for this file, it is a regular file (in the
/// temporary folder also one of this process's user that nobody else may write), and its name names a
/// process that has provably ended (its id is not in use, or is in use by a process that started at
/// another time) or this process. Files of a process that may still run are never touched.
///
/// A copy of a content (a recovery copy, a backup, a temporary file left with a backup) is never removed
/// while the file does not hold exactly its bytes: it is returned in Copies, with what the file holds now.
/// With Tidying::Remove, temporary files and unfinished copies of ended processes are removed, and so are
/// copies the file holds exactly; ListOnly removes nothing (a dry run). Failures only make it find less.
Leftovers TidyLeftovers(const char* path, Tidying tidying);

} // namespace nxCore::Platform
