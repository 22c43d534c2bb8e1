// Private to the platform layer: where the two halves of a safe replacement meet. The shared half
// (ReplaceFile.cpp: the temporary file's life, the in-place rewrite with its restore and recovery copy)
// is written once over the small steps each backend implements with its own system calls
// ({posix,win32}/ReplaceFileCalls.cpp), and each backend's flow ({posix,win32}/ReplaceFile.cpp) resolves
// the target and puts the new file in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/File.h"
#include "core/platform/ReplaceFile.h"
#include "core/platform/detail/ReplaceFileCalls.h"

namespace nxCore::Platform::detail {

// --- Values both halves share ------------------------------------------------------------------------

/// The identity of a file on its volume, whether it is read-only, how many names it has, and what a rename
/// must not change (POSIX only: owner, group and permission bits; zero on Windows).
struct FileState {
    uint64_t Volume = 0;
    uint64_t Index = 0;
    bool ReadOnly = false;
    uint32_t Links = 1;
    uint32_t Owner = 0;
    uint32_t Group = 0;
    uint32_t Mode = 0;
};

/// Whether two states name the same file.
bool SameFile(const FileState& a, const FileState& b);

/// An open file or folder of a save with the name the hook knows it by; closed once, by Close or at the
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
    std::string Name;
};

/// What a save works on: the target resolved through any link. The writers' lock, when taken, is given up
/// at the end of its scope at the latest.
struct Target {
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target();

    std::string Folder;      ///< its folder, as the backend's calls take it
    std::string Base;        ///< its name in that folder
    std::string Path;        ///< its full path
    FileState State;         ///< as identified when the save began
    bool Exists = false;     ///< false: the path names a free name in an existing folder
    SaveHandle FolderHandle; ///< POSIX: the open folder that every name of the save is resolved in
    SaveHandle Lock;         ///< the target opened for reading, holding the writers' lock once taken
};

/// The new content.
struct Content {
    const ByteRange* Pieces = nullptr;
    int Count = 0;
    int64_t Size = 0;

    /// False when the pieces describe no memory; otherwise sets Size.
    bool Set(const ByteRange* pieces, int count);
    /// True when `bytes` are exactly the content.
    bool Equals(const std::vector<char>& bytes) const;
};

/// What the target is expected to hold when the save comes to replace it.
struct Expectation {
    FileStamp Stamp;
    Content Bytes;
};

/// How a step ended: done, failed (with the failure described), or the save must rewrite the target in
/// place because the folder does not let a new file take its name.
enum class StepOutcome { Done, Failed, InPlace };

/// Where a file of ours goes: beside the target, or in the system's temporary folder.
enum class OwnFileFolder { Beside, Temporary };

SaveResult Failure(SaveStage stage, int error);
SaveResult Success();
/// Nothing was written because the target no longer holds what was expected (`stage` tells how it showed).
SaveResult Changed(SaveStage stage);

/// Which process made a file of ours: its id and the time it started, in the system's own units (0 where
/// the system cannot say), so that a process that got the id of an ended one is told apart from it.
struct ProcessTag {
    uint64_t Id = 0;
    uint64_t Started = 0;
};

/// "<lead><base>.<id>-<started>.<16 hex><suffix>", the numbers in lower-case hex, the base part shortened
/// so that the whole is at most `limit` characters long (one character of the base is always kept).
std::string OwnFileName(const std::string& lead, const std::string& base, const ProcessTag& process,
                        const char* suffix, const unsigned char (&random)[8], size_t limit);

/// A name of ours that ParseOwnFileName recognised.
struct OwnFile {
    std::string Name;   ///< as CreateOwnFile and DeleteOwnFile take it
    std::string Suffix; ///< ".tmp", ".orig", ".part" or ".bak"
    ProcessTag Process;
};

/// Whether `name` is one OwnFileName made from `lead`, `base`, `limit` and one of the suffixes ".tmp",
/// ".orig", ".part" and ".bak" (with any process and random part); if so, fills `found` (its Name is
/// `name`).
bool ParseOwnFileName(const std::string& name, const std::string& lead, const std::string& base, size_t limit,
                      OwnFile& found);

// --- Steps each backend implements over its system calls (all through the gate) ----------------------

/// Error codes of the backend: invalid arguments, no file of the name, a name already taken, permission
/// denied, a write that took nothing, and a lock that another holds.
extern const int InvalidArgumentError;
extern const int NotFoundError;
extern const int NameTakenError;
extern const int AccessDeniedError;
extern const int ZeroWriteError;
extern const int LockBusyError;

/// Whether the creation of a file of ours failed because the folder takes no new file from us (POSIX
/// EACCES, and EPERM for an immutable folder; Windows access denied), so that only an in-place rewrite can
/// save.
bool FolderRefusesNewFile(int error);

/// Releases a handle through the gate, also when the gate fails the call.
bool CloseSaveHandle(FileHandle handle, const std::string& name);
/// Opens the target for reading and writing without truncating it and without following a link.
bool OpenForRewrite(const Target& target, SaveHandle& file);
bool Identify(const SaveHandle& file, FileState& state);
/// The stamp of an open file, as GetFileStamp gives it to a loader.
bool Stamp(const SaveHandle& file, FileStamp& stamp);
/// Opens the target for reading and for the writers' lock, without following a link.
bool OpenForLock(const Target& target, SaveHandle& file);
/// One try at the writers' lock on an open file; false with LockBusyError when another holds it.
bool TryLock(const SaveHandle& file);
/// Gives the lock up and closes the file.
void Unlock(SaveHandle& file);
/// Waits about `milliseconds` before the next try.
void Pause(int milliseconds);
/// Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 on failure.
int64_t ReadAt(const SaveHandle& file, int64_t offset, char* destination, int64_t size);
/// Writes up to `size` bytes at `offset`, or at the file position when `offset` is negative: the count
/// written, -1 on failure.
int64_t WriteAt(const SaveHandle& file, int64_t offset, const char* data, int64_t size);
/// Makes room for `newSize` bytes before any old byte is touched.
bool Reserve(const SaveHandle& file, int64_t oldSize, int64_t newSize, int& error);
/// Sets the end of the file at `size`.
bool SetSize(const SaveHandle& file, int64_t size);
bool Flush(const SaveHandle& file);
/// A fresh name for a file of ours in `folder`, in the form that CreateOwnFile and DeleteOwnFile take.
bool NameOwnFile(const Target& target, OwnFileFolder folder, const char* suffix, std::string& name,
                 int& error);
/// Creates a file of ours exclusively, never through a link, readable and writable by its owner only.
bool CreateOwnFile(const Target& target, const std::string& name, SaveHandle& file);
bool DeleteOwnFile(const Target& target, const std::string& name);
/// Gives a file of ours another name of ours in the same folder, never over an existing file.
bool RenameOwnFile(const Target& target, const std::string& from, const std::string& to);
/// The full path of a name from NameOwnFile, as a user would look for it.
std::string FullPathOf(const Target& target, const std::string& name);
/// While a temporary file exists, a signal or a console close removes it before the process ends.
void ArmCleanup(const Target& target, const std::string& name);
void DisarmCleanup();
/// From HoldSignals to ReleaseSignals, a signal or console event that would end the process waits; the
/// first that came acts at ReleaseSignals. One the process ignores stays ignored.
void HoldSignals();
void ReleaseSignals();

/// The process that makes the files of this process's saves.
ProcessTag OwnProcess();
/// Whether the process of a tag has provably ended; false also when the system cannot say.
bool ProcessEnded(const ProcessTag& process);
/// The files in `folder` (beside the target, or the system's temporary folder) that ParseOwnFileName
/// recognises as made for the target; false when the folder cannot be listed.
bool FindOwnFiles(const Target& target, OwnFileFolder folder, std::vector<OwnFile>& found);

// --- The shared steps --------------------------------------------------------------------------------

/// Writes all of `size` bytes at `offset` (or the file position when negative): a short write continues,
/// a write of nothing fails with ZeroWriteError.
bool WriteAll(const SaveHandle& file, const void* data, int64_t size, int64_t offset, int& error);
/// The content, piece after piece, at `offset` (or the file position when negative).
bool WriteContent(const SaveHandle& file, const Content& content, int64_t offset, int& error);

/// The temporary file: created exclusively beside the target, removed by every exit that does not put it
/// in the target's place.
class TempFile {
public:
    explicit TempFile(const Target& target) : Where(target) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { Remove(); }

    /// Creates it under a fresh name, with up to MaxNameAttempts names: InPlace when the folder takes no
    /// new file.
    StepOutcome Create(SaveResult& failure);
    /// Flushes it to disk and closes it; false, with the failure described, when either fails.
    bool Finish(SaveResult& failure);
    /// Closes and deletes it, if it still exists.
    void Remove();
    /// It has taken the target's name: nothing is left to remove.
    void Gone();

    SaveHandle File;

private:
    const Target& Where;
    bool Exists = false;
};

/// Whether the target's name still leads to the file identified when the save began: Done, or Failed with
/// IdentifyAgain (it cannot be looked at) or ReplacedMeanwhile (another writer put a file in its place).
StepOutcome NameStillLeadsToTarget(const Target& target, SaveResult& failure);
/// Takes the writers' lock on the existing target, waiting up to WriterLockWaitMilliseconds for a save of
/// another process to finish; the locked file must be the one identified when the save began.
bool LockTarget(Target& target, SaveResult& failure);
/// Just before the switch, under the lock: whether the target still holds what was expected. The locked
/// file's stamp, its bytes and its stamp again; that its name still leads to it is the backend's last
/// check in SwitchToNewFile. Changed, or Failed when it cannot be read.
StepOutcome CheckExpected(const Target& target, const Expectation& expected, SaveResult& failure);

/// The new content as a new file at the free name of `target`.
SaveResult CreateNew(Target& target, const Content& content);
/// The new content over the existing, locked `target`, through a temporary file or in place; with
/// `expected`, only while the target still holds it.
SaveResult ReplaceExisting(Target& target, const Content& content, const Expectation* expected);
/// Rewrites the locked target in place: for a file with more than one name, and for folders that do not
/// let a new file take its name. The same file keeps its metadata and links. Space is reserved first, so a
/// full disk never touches an old byte; a later failure writes the old bytes back, and only when that
/// fails too is the result Damaged.
SaveResult RewriteInPlace(const Target& target, const Content& content, const Expectation* expected);

// --- The backend's flow -------------------------------------------------------------------------------

/// Follows `path` to the file it names, or, when only its last name is missing, to that free name in its
/// folder (Exists false). False with the failure described otherwise. Without `probeNewName` a missing
/// name is not probed for a dangling link (Windows probes by creating a file there).
bool ResolveTarget(const char* path, Target& target, SaveResult& failure, bool probeNewName = true);
/// The state of the file that the target's name leads to now.
bool IdentifyName(const Target& target, FileState& state);
/// Refuses a target this process may not write, before anything is created (a read-only one is refused
/// before this is asked).
bool CheckWritable(const Target& target, SaveResult& failure);
/// Gives a new file the permissions of a file made by hand.
bool SetNewFileMode(const SaveHandle& file);
/// Gives the temporary file what the target's replacement must keep and the system does not carry over.
StepOutcome CopyMetadata(const Target& target, const SaveHandle& temp, SaveResult& failure);
/// Moves the finished temporary file to the free name of `target`, never over a file that appeared
/// meanwhile.
SaveResult TakeFreeName(const Target& target, TempFile& temp);
/// Puts the finished temporary file in the place of the existing target, first checking that the target's
/// name still leads to the file identified when the save began (ReplacedMeanwhile otherwise); `result`
/// tells how it ended unless the outcome is InPlace. The lock may be given up once the switch is made. A
/// backend that waits and tries the switch again (Windows, at a file another program holds open) first
/// checks again that the target still holds `expected`, when given, as the wait gave another writer time.
StepOutcome SwitchToNewFile(Target& target, TempFile& temp, const Expectation* expected, SaveResult& result);

} // namespace nxCore::Platform::detail
