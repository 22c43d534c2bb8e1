// Private to the platform layer: where the two halves of a safe replacement meet. The shared half
// (ReplaceFile.cpp) decides: it checks the expected content, holds other writers off, makes the switch,
// repairs what a failed switch left, and keeps or names the copies. Each backend ({posix,win32}/
// ReplaceFile.cpp and ReplaceFileCalls.cpp) does one step at a time with its own system calls and returns
// how the step ended; a backend never calls back up into the shared half.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/File.h"
#include "core/platform/ReplaceFile.h"
#include "core/platform/detail/ReplaceFileCalls.h"

namespace nxCore::Platform::detail {

// --- Values both halves share ------------------------------------------------------------------------

/// Which file this is (as its FileStamp says it) and what a save decides by: whether it is read-only, how
/// many names it has, and what a rename must not change (POSIX only: owner, group and permission bits; zero
/// on Windows).
struct FileAttributes {
    FileId Id;
    bool ReadOnly = false;
    uint32_t Links = 1;
    uint32_t Owner = 0;
    uint32_t Group = 0;
    uint32_t Mode = 0;
};

/// How one step ended.
enum class StepOutcome {
    Done,        ///< it did what it should (Stage may still name a harmless failure after the switch)
    Failed,      ///< it failed at Stage with SystemError; what the save made is undone by the shared half
    InPlace,     ///< the folder does not let a new file take the target's name: only a rewrite in place saves
    InUse,       ///< another program holds the file in a way that stops the step; another try may work
    Overtaken,   ///< another writer changed the target: it no longer holds what the save expected
    NameEmptied, ///< the switch stopped half-way: the old file is at the backup name and the name is empty
};

/// A step's outcome with, unless it is Done, the stage it failed at and the system's error code.
struct Step {
    StepOutcome Outcome = StepOutcome::Done;
    SaveStage Stage = SaveStage::None;
    int SystemError = 0;

    bool IsDone() const { return Outcome == StepOutcome::Done; }
};

inline Step Done() {
    return {};
}
inline Step StepOf(StepOutcome outcome, SaveStage stage, int error) {
    return {outcome, stage, error};
}
inline Step Failed(SaveStage stage, int error) {
    return {StepOutcome::Failed, stage, error};
}
/// The step failed at `stage` with the error code its last call left.
inline Step FailedWithLastError(SaveStage stage) {
    return Failed(stage, LastSystemError());
}
inline Step Overtaken(SaveStage stage = SaveStage::Overtaken) {
    return {StepOutcome::Overtaken, stage, 0};
}

/// An open file or folder of a save with what the gate shows of it; closed once, by Close or at the
/// end of its scope.
class SaveHandle {
public:
    SaveHandle() = default;
    SaveHandle(const SaveHandle&) = delete;
    SaveHandle& operator=(const SaveHandle&) = delete;
    ~SaveHandle() { Close(); }

    bool IsOpen() const { return Value != NoFile; }
    /// Closes through the gate; false when the close reports an error. The handle is released either way.
    bool Close();

    FileHandle Value = NoFile;
    /// The file or folder as the gate shows it (SaveCallInfo::Path); only ever shown.
    std::string Shown;
};

/// What a save works on: the target resolved through any link, and the file of the writers' lock once the
/// lock is taken; the lock is given up at the end of its scope at the latest.
struct Target {
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target();

    std::string Folder;        ///< its folder, as the backend's calls take it
    std::string Base;          ///< its name in that folder
    std::string Path;          ///< its full path
    FileAttributes Attributes; ///< as identified when the save began
    bool Exists = false;       ///< false: the path names a free name in an existing folder
    SaveHandle FolderHandle;   ///< POSIX: the open folder that every name of the save is resolved in
    SaveHandle
        LockedFile; ///< the file the writers' lock is on: the lock file beside the target, or the target
    bool LockOnTarget = false;
    /// The folder of ours in the system's temporary folder, and its path, once OpenCopyFolder opened it: a
    /// look that a save or a tidying makes only when it needs the folder.
    mutable SaveHandle CopyFolder;
    mutable std::string CopyFolderPath;
};

/// Where a file of ours goes: beside the target, or in the folder of ours in the system's temporary folder
/// (a recovery copy that the target's folder takes none of).
enum class OwnFileFolder { Beside, Temporary };

/// A file of ours: the folder it is in, and its name there.
struct OwnName {
    OwnFileFolder Folder = OwnFileFolder::Beside;
    std::string Name; ///< empty: no file
};

/// How the names of a folder's files of ours begin (POSIX: "."), and how long one may be (what the system
/// takes of a name, or on Windows of the folder's path with it).
struct OwnFilePlace {
    std::string Lead;
    size_t Limit = 0;
};

/// What a file of ours is for: a temporary file that takes the target's place (it is made as any new file
/// of the folder is), or a copy of a content, which only its owner may read or write.
enum class OwnFileUse { Temporary, Copy };

/// Which process made a file of ours: its id and the time it started, in the system's own units (0 where
/// the system cannot say), so that a process that got the id of an ended one is told apart from it.
struct ProcessTag {
    uint64_t Id = 0;
    uint64_t Started = 0;
};

/// How the target is held while the save checks it and puts the new content in: for the switch of a
/// temporary file into its place (read only), or for a rewrite in place (read and write).
enum class HoldKind { Switch, Rewrite };

/// What a try at keeping other processes off the held target (a file lease) gave.
enum class LeaseState {
    Held,       ///< every other process's open of the file for writing (a rewrite: any open) waits
    Busy,       ///< another process has the file open in a way that rules a lease out now
    NotOffered, ///< the system gives none here (Windows, whose share modes hold writers off already; NFS)
};

/// What a try at reserving room for a larger content gave.
enum class Reservation { Reserved, Unsupported, Failed };

// --- Steps each backend implements over its system calls (all through the gate) ----------------------

/// Error codes of the backend: invalid arguments, no file of the name, a name already taken, permission
/// denied, a write that took nothing, a lock that another holds, and a file another program has open.
extern const int InvalidArgumentError;
extern const int NotFoundError;
extern const int NameTakenError;
extern const int AccessDeniedError;
extern const int ZeroWriteError;
extern const int LockBusyError;
extern const int InUseError;

/// Whether the creation of a file of ours failed because the folder takes no new file from us (POSIX
/// EACCES, and EPERM for an immutable folder; Windows access denied), so that only an in-place rewrite can
/// save.
bool FolderRefusesNewFile(int error);

/// Whether the switch leaves the displaced file under a backup name that the shared half chooses (Windows'
/// ReplaceFileA) rather than under the temporary file's name (POSIX's exchange).
extern const bool SwitchKeepsBackup;

/// Releases a handle through the gate, also when the gate fails the call.
bool CloseSaveHandle(FileHandle handle, const std::string& shown);

/// Whether a missing name is probed for a link to nothing (Windows probes by making a file there).
enum class NewNameProbe { Probe, Skip };

/// Follows `path` to the file it names, or, when only its last name is missing, to that free name in its
/// folder (Exists false).
Step ResolveTarget(const char* path, Target& target, NewNameProbe probe);
/// The attributes of the file that the target's name leads to now.
bool IdentifyName(const Target& target, FileAttributes& attributes);
/// The attributes of a file of ours, without following a link.
bool IdentifyOwnFile(const Target& target, const OwnName& own, FileAttributes& attributes);
/// Refuses a target this process may not write, before anything is created (a read-only one is refused
/// before this is asked); InUse for one that another program has open in a way that stops the probe.
Step CheckWritable(const Target& target);

/// What an open of the lock file gave.
enum class LockFileOpening {
    Opened,       ///< the lock file is open, made now or found
    CannotBeMade, ///< there is none and the folder takes none (the lock goes to the target itself)
    Refused,      ///< there is one (or something else with its name) and it cannot be opened
};

/// Opens the lock file beside the target, making it when it is missing: empty, readable and writable by
/// its maker only (Windows: the system, the administrators, its owner and its maker), never removed. A link
/// or anything but a regular file in its place is refused.
LockFileOpening OpenLockFile(const Target& target, SaveHandle& file);
/// Opens the target itself for the writers' lock, where no lock file can be had (for reading and writing
/// where it may, which a lock on NFS needs).
bool OpenTargetForLock(const Target& target, SaveHandle& file);
/// One try at the writers' lock on an open file; false with LockBusyError when another holds it.
bool TryLock(const SaveHandle& file);
/// Gives the lock up and closes the file.
void Unlock(SaveHandle& file);
/// Waits about `milliseconds` before the next try.
void Pause(int milliseconds);

/// Opens the resolved target, without following a link, to hold it while the save checks and switches
/// (Switch) or rewrites it (Rewrite). On Windows the handle denies other writers (InUseError while one has
/// the file open for writing).
bool OpenToHold(const Target& target, HoldKind kind, SaveHandle& file);
/// One try at a lease on a held file, so that other processes' opens wait until EndLease.
LeaseState TryLease(const SaveHandle& file, HoldKind kind);
/// Whether another process has begun to wait for the lease to end (an open of the file since it was had).
bool LeaseBroken(const SaveHandle& file);
void EndLease(const SaveHandle& file);

bool Identify(const SaveHandle& file, FileAttributes& attributes);
/// The stamp of an open file, as GetFileStamp gives it to a loader.
bool Stamp(const SaveHandle& file, FileStamp& stamp);
/// Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 on failure.
int64_t ReadAt(const SaveHandle& file, int64_t offset, char* destination, int64_t size);
/// Writes as much of `count` pieces as one system call takes (the first `skip` bytes of the first left out)
/// at `offset`, or at the file position when `offset` is negative: the count written, -1 on failure. The
/// first piece has bytes left; a later one may be empty.
int64_t WriteAt(const SaveHandle& file, int64_t offset, const ByteRange* pieces, int count, int64_t skip);
/// Makes room for `newSize` bytes before any old byte is touched; Unsupported where the file system has no
/// way to (the caller writes zeros instead).
Reservation Reserve(const SaveHandle& file, int64_t oldSize, int64_t newSize);
/// Sets the end of the file at `size`.
bool SetSize(const SaveHandle& file, int64_t size);
bool Flush(const SaveHandle& file);

/// Eight random bytes for a name of ours.
bool DrawRandom(unsigned char (&random)[8]);
/// The name of the folder of ours in the system's temporary folder: one per user.
std::string CopyFolderName();
/// Whether OpenCopyFolder may make the folder when it is missing (a save), or only looks (a tidying).
enum class CopyFolderUse { Find, Make };
/// Opens the folder of ours in the system's temporary folder into the target, made readable and writable by
/// this user alone when `use` is Make and it is missing. False when it is missing, and when what has its
/// name is not a folder of this user's that nobody else may change (a link, a file, another user's folder,
/// one that others may write): such a folder is never used.
bool OpenCopyFolder(const Target& target, CopyFolderUse use);
/// Where files of ours go in `folder`: false for the temporary folder until OpenCopyFolder opened it.
bool PlaceOf(const Target& target, OwnFileFolder folder, OwnFilePlace& place);
/// Creates a file of ours exclusively, never through a link, for `use`.
bool CreateOwnFile(const Target& target, const OwnName& own, OwnFileUse use, SaveHandle& file);
/// Opens a file of ours, or the target, for reading, without following a link.
bool OpenOwnFileToRead(const Target& target, const OwnName& own, SaveHandle& file);
bool OpenTargetToRead(const Target& target, SaveHandle& file);
bool DeleteOwnFile(const Target& target, const OwnName& own);
/// Gives a file of ours another name of ours in the same folder, never over an existing file.
bool RenameOwnFile(const Target& target, const OwnName& from, const OwnName& to);
/// The full path of a file of ours, as a user would look for it.
std::string FullPathOf(const Target& target, const OwnName& own);
/// The names of the files in `folder` (beside the target, or the folder of ours that OpenCopyFolder
/// opened), each a name in that folder; false when the folder cannot be listed.
bool ListOwnFolder(const Target& target, OwnFileFolder folder, std::vector<std::string>& names);
/// Whether the file is one this process may take for its own: a regular file, not a link, and
/// in the folder of ours in the temporary folder also owned by this process's user and writable by nobody
/// else.
bool MayBeOwnFile(const Target& target, const OwnName& own);

/// While a file of ours exists, a signal or a console close removes it before the process ends; a few
/// files at once (the temporary file, a recovery copy while it is written, the whole copy).
void ArmCleanup(const Target& target, const OwnName& own);
/// False when a signal's clean-up had begun to remove the file (Windows: on the console's own thread) and
/// the process is about to end.
bool DisarmCleanup(const Target& target, const OwnName& own);
/// From HoldSignals to ReleaseSignals, a signal or console event that would end the process waits; the
/// first that came acts at ReleaseSignals. One the process ignores stays ignored.
void HoldSignals();
void ReleaseSignals();

/// The process that makes the files of this process's saves.
ProcessTag OwnProcess();
/// Whether the process of a tag has provably ended; false also when the system cannot say.
bool ProcessEnded(const ProcessTag& process);

/// Gives a new file the permissions of a file made by hand.
bool SetNewFileMode(const SaveHandle& file);
/// Gives the temporary file what the target's replacement must keep and the system does not carry over,
/// read from the held target; InPlace where only a rewrite in place keeps it.
Step CopyMetadata(const Target& target, const SaveHandle& held, const SaveHandle& temp);
/// Moves the finished temporary file to the free name of `target`, never over a file that appeared
/// meanwhile (Done, with FlushFolder named when only the folder's flush failed).
Step TakeFreeName(const Target& target, const OwnName& temp);
/// Puts the finished temporary file in the place of the existing target in one step. `displaced` tells
/// where the file that had the name is now, when it still has a name: under the temporary file's name
/// (POSIX, whose exchange swaps the two names) or under `backup` (Windows); no name when the switch
/// removed it. InPlace for a target the folder cannot replace, InUse for one another program holds open,
/// NameEmptied when Windows' replacement stopped between its two moves.
Step Switch(const Target& target, const OwnName& temp, const OwnName& backup, OwnName& displaced);
/// Undoes a switch: the displaced file back under the target's name, the new one under `temp` again
/// (POSIX) or gone (Windows).
bool UndoSwitch(const Target& target, const OwnName& temp, const OwnName& displaced);
/// Windows: after NameEmptied, the backup back under the empty name, never over a file that took it.
bool PutBack(const Target& target, const OwnName& backup);
/// Makes the switch durable (POSIX: the folder's flush); Windows has nothing to flush.
bool FlushFolder(const Target& target);

// --- The shared half ---------------------------------------------------------------------------------

/// "<lead><base>.<id>-<started>.<16 hex>[.<16 hex digest>]<suffix>", the numbers in lower-case hex, the
/// base part shortened so that the whole is at most `limit` characters long (one character of the base is
/// always kept). Copies (".part", ".orig", ".bak") carry the digest of the new content of their save.
std::string OwnFileName(const std::string& lead, const std::string& base, const ProcessTag& process,
                        const char* suffix, const unsigned char (&random)[8], size_t limit,
                        const uint64_t* digest = nullptr);

/// The base part of the names of our files in `folder`: the target's name beside it; in the folder of ours
/// in the temporary folder that name with the digest of the target's path, so that the copies of two files of
/// one name in different folders are told apart.
std::string OwnFileBase(const Target& target, OwnFileFolder folder);

/// A name of ours that ParseOwnFileName recognised.
struct OwnFile {
    std::string Name;   ///< its name in its folder
    std::string Suffix; ///< ".tmp", ".orig", ".part" or ".bak"
    ProcessTag Process;
    bool HasDigest = false;
    uint64_t Digest = 0; ///< of the new content its save wrote, for a copy that carries one
};

/// Whether `name` is one OwnFileName made from `lead`, `base`, `limit` and one of the suffixes ".tmp",
/// ".orig", ".part" and ".bak" (with any process and random part, and a digest or none); if so, fills
/// `found` (its Name is `name`).
bool ParseOwnFileName(const std::string& name, const std::string& lead, const std::string& base, size_t limit,
                      OwnFile& found);

/// The digest of a content, as names of copies carry it: a 64-bit hash of the bytes and their number.
class ContentDigest {
public:
    void Add(const void* data, size_t size);
    uint64_t Finish() const;

private:
    uint64_t Lanes[4] = {0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu, 0x165667b19e3779f9u, 0x27d4eb2f165667c5u};
    uint64_t Size = 0;
    unsigned char Tail[32] = {};
    size_t TailSize = 0;
};

/// Takes the writers' lock of the existing target: on the lock file beside it, or, where none can be had,
/// on the target itself, waiting up to WriterLockWaitMilliseconds for a save of another process to finish.
/// The target's name must still lead to the file identified when the save began once the lock is had.
Step LockTarget(Target& target);

} // namespace nxCore::Platform::detail
