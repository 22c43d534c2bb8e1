// The shared half of a safe replacement: the entry point, the writers' lock, the target held against other
// writers while its content is checked and the new one put in, the switch and the repair of what a failed
// one left, and the rewrite in place with its recovery copy and restore.
#include "core/platform/ReplaceFile.h"

#include <cstring>

#include "core/platform/Time.h"
#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform {

namespace detail {

namespace {

// --- What a save works with --------------------------------------------------------------------------------

/// A content as the pieces of memory that hold it.
struct Content {
    const ByteRange* Pieces = nullptr;
    int Count = 0;
    int64_t Size = 0;

    /// False when the pieces describe no memory; otherwise sets Size.
    bool Set(const ByteRange* pieces, int count) {
        if (count < 0 || (count > 0 && !pieces))
            return false;
        Size = 0;
        for (int i = 0; i < count; ++i) {
            if (pieces[i].Size < 0 || (pieces[i].Size > 0 && !pieces[i].Data))
                return false;
            Size += pieces[i].Size;
        }
        Pieces = pieces;
        Count = count;
        return true;
    }
};

/// What the target is expected to hold when the save comes to replace it.
struct Expectation {
    FileStamp Stamp;
    Content Bytes;
};

// The entry point's own steps, defined below.
SaveResult ResultOf(const Step& step);
SaveResult Save(Target& target, const Content& content, const Expectation* expected);

} // namespace

} // namespace detail

SaveResult ReplaceFileContent(const char* path, const ByteRange* pieces, int pieceCount,
                              const ExpectedContent* expected) {
    detail::Content content;
    detail::Expectation expectation;
    if (!path || !*path || !content.Set(pieces, pieceCount) ||
        (expected && !expectation.Bytes.Set(expected->Pieces, expected->Count)))
        return detail::ResultOf(detail::Failed(SaveStage::Arguments, detail::InvalidArgumentError));
    if (expected)
        expectation.Stamp = expected->Stamp;
    detail::Target target;
    // A save that expects a content has nothing to create, so a missing name needs no probe; Windows would
    // create a file there for it, which can be what another save's ReplaceFileA finds in its way when it
    // moves its new file to the name it has just emptied.
    const detail::Step resolved = detail::ResolveTarget(
        path, target, expected ? detail::NewNameProbe::Skip : detail::NewNameProbe::Probe);
    if (!resolved.IsDone())
        return detail::ResultOf(resolved);
    SaveResult result = detail::Save(target, content, expected ? &expectation : nullptr);
    // To a caller that expected a content, a file another writer put in its place has overtaken the save.
    if (expected && result.Status == SaveStatus::Failed && result.Stage == SaveStage::ReplacedMeanwhile)
        result.Status = SaveStatus::Overtaken;
    return result;
}

namespace detail {

namespace {

/// Names tried for the temporary file before a save gives up on finding a free one.
constexpr int MaxNameAttempts = 8;
/// Bytes read at a time when the file is compared with what the save expects, or read for a restore.
constexpr int64_t ReadChunkSize = 256 * 1024;
/// The first pause between tries at a lock that another save holds, in milliseconds; each pause is twice
/// as long as the one before, up to the longest.
constexpr int FirstLockPauseMilliseconds = 1;
constexpr int LongestLockPauseMilliseconds = 16;
/// Tries at a file that another program holds open (a scanner, a sync tool, an editor that saves) before a
/// save gives up, and the first pause between them; each pause is twice as long as the one before.
constexpr int InUseAttempts = 5;
constexpr int FirstInUsePauseMilliseconds = 10;
/// How long a save waits for a lease while another process has the file open; after that it goes on
/// without one, as where the system gives none.
constexpr int LeaseWaitMilliseconds = 1000;
constexpr int LeasePauseMilliseconds = 5;

/// How an open file compares with a content.
enum class Comparison { Same, Different, Unreadable };

class HeldTarget;
class TempFile;
class RecoveryCopy;

/// Where a switch ended: with a result, or at the need to rewrite the target in place.
struct SwitchEnd {
    bool InPlace = false;
    SaveResult Result;
};

// The further steps of a save, declared in the order they are defined below, which is the order a save
// comes to them; the things a save holds (HeldTarget, TempFile, RecoveryCopy) come first.
SaveResult Success();
SaveResult Damaged(const Step& failure, const std::string& recoveryPath, const std::string& newContentPath);
SaveResult CreateNew(const Target& target, const Content& content);
Step WaitForLock(const SaveHandle& lock);
Step OpenLockOnTarget(Target& target);
SaveResult ReplaceExisting(const Target& target, const Content& content, const Expectation* expected);
SwitchEnd SwitchIn(const Target& target, HeldTarget& held, TempFile& temp, const Content& content,
                   const Expectation* expected);
SaveResult KeepOrUndoSwitch(const Target& target, HeldTarget& held, TempFile& temp, const OwnName& displaced,
                            bool mayBeOvertaken, uint64_t digest);
OwnName KeepAsCopy(const Target& target, const OwnName& displaced, uint64_t digest);
void RemoveWhenFree(const Target& target, const OwnName& own);
SaveResult RepairEmptiedName(const Target& target, TempFile& temp, const OwnName& backup,
                             const Step& failure);
void RemoveRedundantBackup(const Target& target, const OwnName& backup);
SaveResult RewriteInPlace(const Target& target, const Content& content, const Expectation* expected);
template <typename Restore>
SaveResult AfterFailedRewrite(const Step& failure, Restore restore, RecoveryCopy& copy);
bool Restore(const SaveHandle& file, const Content& old);
Step NameStillLeadsToTarget(const Target& target);
Step CheckHolds(const SaveHandle& file, const Expectation& expected);
Step StampUnchanged(const SaveHandle& file, const FileStamp& expected);
Comparison CompareWithContent(const SaveHandle& file, const Content& content);
bool ReadWhole(const SaveHandle& file, std::vector<char>& bytes);
bool SameContent(const Content& a, const Content& b);
uint64_t DigestOf(const Content& content);
bool WriteContent(const SaveHandle& file, int64_t offset, const Content& content, int& error);
bool WritePieces(const SaveHandle& file, int64_t offset, const ByteRange* pieces, int count, int& error);
bool MakeRoom(const SaveHandle& file, int64_t oldSize, int64_t newSize, int& error);
template <typename Try> Step RetryWhileInUse(Try step);
bool NameOwnFile(const Target& target, OwnFileFolder folder, const char* suffix, const uint64_t* digest,
                 OwnName& name, int& error);
bool CreateArmed(const Target& target, const OwnName& own, OwnFileUse use, SaveHandle& file);

// --- Results -----------------------------------------------------------------------------------------------

SaveResult ResultOf(const Step& step) {
    SaveResult result;
    result.Stage = step.Stage;
    result.SystemError = step.SystemError;
    switch (step.Outcome) {
    case StepOutcome::Done:
        result.Status = SaveStatus::Ok;
        break;
    case StepOutcome::Overtaken:
        result.Status = SaveStatus::Overtaken;
        break;
    default:
        result.Status = SaveStatus::Failed;
        break;
    }
    return result;
}

SaveResult Success() {
    return ResultOf(Done());
}

SaveResult Damaged(const Step& failure, const std::string& recoveryPath, const std::string& newContentPath) {
    SaveResult result = ResultOf(failure);
    result.Status = SaveStatus::Damaged;
    result.RecoveryPath = recoveryPath;
    result.NewContentPath = newContentPath;
    return result;
}

// --- What a save holds -------------------------------------------------------------------------------------

/// The target held open while the save checks it and puts the new content in: on Windows its handle denies
/// other writers; on Linux a lease, when one can be had, makes other processes' opens wait.
class HeldTarget {
public:
    HeldTarget() = default;
    HeldTarget(const HeldTarget&) = delete;
    HeldTarget& operator=(const HeldTarget&) = delete;
    ~HeldTarget() { Close(); }

    /// Opens the target for `kind` (waiting while another program has it open for writing, where that
    /// stops the open), and checks that it is the file the save identified.
    Step Open(const Target& target, HoldKind kind) {
        Kind = kind;
        Step opened = RetryWhileInUse([&] {
            if (OpenToHold(target, kind, File))
                return Done();
            const int error = LastSystemError();
            if (error == NotFoundError)
                return Failed(SaveStage::ReplacedMeanwhile, error);
            const SaveStage stage =
                kind == HoldKind::Rewrite ? SaveStage::OpenForRewrite : SaveStage::HoldTarget;
            return StepOf(error == InUseError ? StepOutcome::InUse : StepOutcome::Failed, stage, error);
        });
        if (!opened.IsDone())
            return opened;
        FileAttributes attributes;
        if (!Identify(File, attributes))
            return FailedWithLastError(kind == HoldKind::Rewrite ? SaveStage::IdentifyForRewrite
                                                                 : SaveStage::IdentifyTarget);
        return attributes.Id == target.Attributes.Id ? Done() : Failed(SaveStage::ReplacedMeanwhile, 0);
    }

    // Takes a lease where the system gives one, waiting a while for another process to close the file;
    // without one the save goes on as where there are none, protected by its checks alone.
    void KeepOthersOff() {
        const uint32_t start = TickCount();
        for (;;) {
            switch (TryLease(File, Kind)) {
            case LeaseState::Held:
                Leased = true;
                return;
            case LeaseState::NotOffered:
                return;
            case LeaseState::Busy:
                break;
            }
            if (TickCount() - start >= static_cast<uint32_t>(LeaseWaitMilliseconds))
                return;
            Pause(LeasePauseMilliseconds);
        }
    }

    /// Whether another process has since opened the file and waits to write it (or, in place, to use it).
    bool OthersWaiting() const { return Leased && LeaseBroken(File); }

    void Close() {
        if (Leased)
            EndLease(File);
        Leased = false;
        File.Close();
    }

    SaveHandle File;

private:
    HoldKind Kind = HoldKind::Switch;
    bool Leased = false;
};

/// The temporary file: created exclusively beside the target, removed by every exit that does not put it
/// in the target's place or keep it.
class TempFile {
public:
    explicit TempFile(const Target& target) : Where(target) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { Remove(); }

    /// Creates it under a fresh name, with up to MaxNameAttempts names: InPlace when the folder takes no
    /// new file.
    Step Create() {
        for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
            int error = 0;
            if (!NameOwnFile(Where, OwnFileFolder::Beside, ".tmp", nullptr, Own, error))
                return Failed(SaveStage::RandomName, error);
            if (CreateArmed(Where, Own, OwnFileUse::Temporary, File)) {
                Exists = true;
                return Done();
            }
            error = LastSystemError();
            if (error == NameTakenError)
                continue;
            return StepOf(FolderRefusesNewFile(error) ? StepOutcome::InPlace : StepOutcome::Failed,
                          SaveStage::CreateTemporary, error);
        }
        return Failed(SaveStage::CreateTemporary, NameTakenError);
    }

    /// Flushes it to disk and closes it.
    Step Finish() {
        if (!Flush(File))
            return FailedWithLastError(SaveStage::FlushTemporary);
        if (!File.Close())
            return FailedWithLastError(SaveStage::CloseTemporary);
        return Done();
    }

    /// Closes and deletes it, if it still exists.
    void Remove() {
        File.Close();
        if (Exists)
            DeleteOwnFile(Where, Own);
        Gone();
    }

    /// It has taken the target's name, or it stays for whoever repairs the file: nothing is left to remove.
    void Gone() {
        if (!Exists)
            return;
        Exists = false;
        DisarmCleanup(Where, Own);
    }

    const OwnName& Name() const { return Own; }

    SaveHandle File;

private:
    const Target& Where;
    OwnName Own;
    bool Exists = false;
};

/// A copy of the old bytes for the in-place rewrite, beside the file or else in the folder of ours in the
/// temporary folder, its name carrying the digest of the new content so that a later run can tell what the
/// file holds. It is removed once the file holds a whole content again, and kept when the file may be
/// damaged.
class RecoveryCopy {
public:
    explicit RecoveryCopy(const Target& target) : Where(target) {}
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;
    ~RecoveryCopy() { Disarm(); }

    // Without a copy the rewrite still goes ahead: the old bytes in memory cover every failure that is
    // reported, the copy only what is not (a kill, a power loss).
    // A folder of ours in the temporary folder that is not what it must be is not used either.
    void Make(const Content& old, uint64_t newDigest) {
        for (OwnFileFolder folder : {OwnFileFolder::Beside, OwnFileFolder::Temporary}) {
            OwnName writing, name;
            int error = 0;
            if (folder == OwnFileFolder::Temporary && !OpenCopyFolder(Where, CopyFolderUse::Make))
                return;
            if (!NameOwnFile(Where, folder, ".part", &newDigest, writing, error) ||
                !NameOwnFile(Where, folder, ".orig", &newDigest, name, error))
                return;
            if (Write(writing, name, old))
                return;
        }
    }

    /// From here on a signal no longer removes the copy: the rewrite is about to begin, and after it the
    /// copy goes only when the file is whole again. False when a signal's clean-up took it first.
    bool Disarm() {
        const bool kept = !Armed || DisarmCleanup(Where, Name);
        Armed = false;
        return kept;
    }

    void Remove() {
        Disarm();
        if (!Name.Name.empty())
            DeleteOwnFile(Where, Name);
        Name = OwnName{};
        Path.clear();
    }

    const std::string& GetPath() const { return Path; }

private:
    // The copy is written under a name of its own (".part") and takes the copy's name only once it is
    // whole, so that a copy a later run names as the old content is never a part of it; a kill in the
    // middle leaves the part, which a later run removes.
    bool Write(const OwnName& writing, const OwnName& name, const Content& old) {
        SaveHandle file;
        if (!CreateArmed(Where, writing, OwnFileUse::Copy, file))
            return false;
        int error = 0;
        const bool written = WriteContent(file, -1, old, error) && Flush(file) && file.Close();
        file.Close();
        ArmCleanup(Where, name);
        if (!written || !RenameOwnFile(Where, writing, name)) {
            DeleteOwnFile(Where, writing);
            DisarmCleanup(Where, writing);
            DisarmCleanup(Where, name);
            return false;
        }
        DisarmCleanup(Where, writing);
        Armed = true;
        Name = name;
        Path = FullPathOf(Where, name);
        return true;
    }

    const Target& Where;
    OwnName Name;
    std::string Path;
    bool Armed = false;
};

// Signals that would end the process wait from construction to destruction.
class HeldSignals {
public:
    HeldSignals() { HoldSignals(); }
    ~HeldSignals() { ReleaseSignals(); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

// --- A new file, or the existing one under the writers' lock -----------------------------------------------

// The save of an existing target under the writers' lock, or the creation of a missing one.
SaveResult Save(Target& target, const Content& content, const Expectation* expected) {
    if (!target.Exists)
        return expected ? ResultOf(Overtaken()) : CreateNew(target, content);
    // The read-only bit first: root may write even a read-only file, and must not.
    if (target.Attributes.ReadOnly)
        return ResultOf(Failed(SaveStage::ReadOnlyFile, AccessDeniedError));
    // A user who may not write the file hears that, and not that its lock file is not theirs. The answer
    // counts only under the lock: before it, another run's save may hold the file or have its name empty.
    const Step early = CheckWritable(target);
    if (early.Outcome == StepOutcome::Failed && early.SystemError != NotFoundError)
        return ResultOf(early);
    Step step = LockTarget(target);
    if (step.IsDone())
        step = RetryWhileInUse([&] { return CheckWritable(target); });
    if (!step.IsDone())
        return ResultOf(step);
    return ReplaceExisting(target, content, expected);
}

// The new content as a new file at the free name of `target`.
SaveResult CreateNew(const Target& target, const Content& content) {
    TempFile temp(target);
    Step step = temp.Create();
    if (!step.IsDone())
        return ResultOf(step.Outcome == StepOutcome::InPlace ? Failed(step.Stage, step.SystemError) : step);
    int error = 0;
    if (!WriteContent(temp.File, -1, content, error))
        return ResultOf(Failed(SaveStage::WriteTemporary, error));
    if (!SetNewFileMode(temp.File))
        return ResultOf(FailedWithLastError(SaveStage::SetMode));
    step = temp.Finish();
    if (step.IsDone())
        step = TakeFreeName(target, temp.Name());
    if (!step.IsDone())
        return ResultOf(step);
    temp.Gone();
    SaveResult result = Success();
    result.Stage = step.Stage;
    result.SystemError = step.SystemError;
    return result;
}

} // namespace

Step LockTarget(Target& target) {
    // Only a folder that takes no lock file sends the lock to the target: a lock file that exists and
    // cannot be opened is another save's, and two saves on two locks would not take turns.
    Step step = Done();
    switch (OpenLockFile(target, target.LockedFile)) {
    case LockFileOpening::Opened:
        break;
    case LockFileOpening::CannotBeMade:
        step = OpenLockOnTarget(target);
        break;
    case LockFileOpening::Refused:
        step = FailedWithLastError(SaveStage::OpenLockFile);
        break;
    }
    if (step.IsDone())
        step = WaitForLock(target.LockedFile);
    // The save we waited for may have put a new file in the old one's place; this lock then guards nothing.
    if (step.IsDone())
        step = NameStillLeadsToTarget(target);
    return step;
}

namespace {

// Polls for the lock: a save of another process holds it for a few milliseconds, and polling keeps the wait
// bounded on both systems, whose waiting lock calls have no time limit.
Step WaitForLock(const SaveHandle& lock) {
    const uint32_t start = TickCount();
    for (int pause = FirstLockPauseMilliseconds;;
         pause = pause * 2 > LongestLockPauseMilliseconds ? LongestLockPauseMilliseconds : pause * 2) {
        if (TryLock(lock))
            return Done();
        const int error = LastSystemError();
        if (error != LockBusyError)
            return Failed(SaveStage::LockTarget, error);
        if (TickCount() - start >= static_cast<uint32_t>(WriterLockWaitMilliseconds))
            return Failed(SaveStage::LockHeld, error);
        Pause(pause);
    }
}

// The target itself opened for the lock, where the folder takes no lock file.
Step OpenLockOnTarget(Target& target) {
    if (!OpenTargetForLock(target, target.LockedFile)) {
        // Gone since it was resolved: Windows' ReplaceFileA leaves the name empty between its two moves.
        const int error = LastSystemError();
        return Failed(error == NotFoundError ? SaveStage::ReplacedMeanwhile : SaveStage::OpenTarget, error);
    }
    target.LockOnTarget = true;
    FileAttributes attributes;
    if (!Identify(target.LockedFile, attributes))
        return FailedWithLastError(SaveStage::IdentifyTarget);
    return attributes.Id == target.Attributes.Id ? Done() : Failed(SaveStage::ReplacedMeanwhile, 0);
}

// --- The switch --------------------------------------------------------------------------------------------

// The new content over the existing, locked target, through a temporary file or in place; with `expected`,
// only while the target still holds it.
SaveResult ReplaceExisting(const Target& target, const Content& content, const Expectation* expected) {
    // A rename would leave the file's other names with the old content.
    if (target.Attributes.Links > 1)
        return RewriteInPlace(target, content, expected);
    // Held from here, so that the attributes are read from the file the save identified and, on Windows,
    // other writers are kept off already while the temporary file is written.
    HeldTarget held;
    Step step = held.Open(target, HoldKind::Switch);
    if (!step.IsDone())
        return ResultOf(step);
    TempFile temp(target);
    step = temp.Create();
    if (step.IsDone()) {
        int error = 0;
        if (!WriteContent(temp.File, -1, content, error))
            return ResultOf(Failed(SaveStage::WriteTemporary, error));
        step = CopyMetadata(target, held.File, temp.File);
    }
    if (step.IsDone())
        step = temp.Finish();
    if (step.IsDone()) {
        SwitchEnd end = SwitchIn(target, held, temp, content, expected);
        if (!end.InPlace)
            return end.Result;
        step.Outcome = StepOutcome::InPlace;
    }
    if (step.Outcome != StepOutcome::InPlace)
        return ResultOf(step);
    temp.Remove();
    held.Close();
    return RewriteInPlace(target, content, expected);
}

// The new file in the target's place, while the held target still holds what was expected: the lease
// taken, the content checked as late as it can be, and the name checked to still lead to the held file;
// then the switch, tried again after a wait while another program has the file in use.
//
// What this leaves open. Linux with a lease: a writer that opened the old file before the lease could be
// had and writes it after LeaseWaitMilliseconds, and one whose open found the old file in the microseconds
// between the last look at the lease and its end (it then writes into the displaced file). Linux without
// one (NFS, a file of another user, the lock on the file itself): a write in the microseconds between the
// last check and the switch. Windows: the share mode holds other Windows programs off throughout, but
// ReplaceFileA leaves the name empty between its two moves, and a file made there then stays
// (RepairEmptiedName); Linux processes writing a file under Wine are bound by no share mode.
SwitchEnd SwitchIn(const Target& target, HeldTarget& held, TempFile& temp, const Content& content,
                   const Expectation* expected) {
    // Linux gives a read lease only while no descriptor of the file is open for writing, and the lock's may
    // be one.
    if (!target.LockOnTarget)
        held.KeepOthersOff();
    const uint64_t digest = DigestOf(content);
    for (int attempt = 0;; ++attempt) {
        Step step = expected ? CheckHolds(held.File, *expected) : Done();
        if (step.IsDone())
            step = NameStillLeadsToTarget(target);
        // A writer waits to open the file: it goes first, and the caller reads again.
        if (step.IsDone() && expected && held.OthersWaiting())
            step = Overtaken();
        if (!step.IsDone())
            return {.Result = ResultOf(step)};
        OwnName backup;
        if (SwitchKeepsBackup) {
            int error = 0;
            if (!NameOwnFile(target, OwnFileFolder::Beside, ".bak", &digest, backup, error))
                return {.Result = ResultOf(Failed(SaveStage::RandomName, error))};
        }
        OwnName displaced;
        SaveResult result;
        {
            // From the switch to the decision about the displaced file, a stop waits: the clean-up of the
            // temporary file's name would otherwise remove the displaced file that the exchange put there.
            const HeldSignals signals;
            step = Switch(target, temp.Name(), backup, displaced);
            if (step.IsDone()) {
                temp.Gone();
                result = displaced.Name.empty()
                             ? Success()
                             : KeepOrUndoSwitch(target, held, temp, displaced, expected != nullptr, digest);
            }
        }
        switch (step.Outcome) {
        case StepOutcome::Done:
            if (result.Status == SaveStatus::Ok && !FlushFolder(target)) {
                result.Stage = SaveStage::FlushFolder;
                result.SystemError = LastSystemError();
            }
            return {.Result = result};
        case StepOutcome::InPlace:
            return {.InPlace = true, .Result = {}};
        case StepOutcome::NameEmptied:
            return {.Result = RepairEmptiedName(target, temp, backup, step)};
        case StepOutcome::InUse:
            if (attempt < InUseAttempts - 1) {
                // The wait gives another writer time too: the loop looks at the content again.
                Pause(FirstInUsePauseMilliseconds << attempt);
                continue;
            }
            break;
        default:
            break;
        }
        if (!backup.Name.empty())
            RemoveRedundantBackup(target, backup);
        return {.Result = ResultOf(Failed(step.Stage, step.SystemError))};
    }
}

// After a switch that put the new file in place: the file it displaced must be the one the save checked,
// and no writer may have opened that one since the check (it would write into a file that no longer has
// the name). Otherwise the displaced file is put back and the caller reads again; when it cannot be put
// back, or cannot be looked at, it stays as a copy.
SaveResult KeepOrUndoSwitch(const Target& target, HeldTarget& held, TempFile& temp, const OwnName& displaced,
                            bool mayBeOvertaken, uint64_t digest) {
    FileAttributes attributes;
    if (!IdentifyOwnFile(target, displaced, attributes)) {
        held.Close();
        KeepAsCopy(target, displaced, digest);
        return Success();
    }
    const bool checkedFile = attributes.Id == target.Attributes.Id;
    if (!checkedFile || (mayBeOvertaken && held.OthersWaiting())) {
        if (!UndoSwitch(target, temp.Name(), displaced)) {
            const Step failure = FailedWithLastError(SaveStage::UndoSwitch);
            held.Close();
            return Damaged(failure, FullPathOf(target, KeepAsCopy(target, displaced, digest)), "");
        }
        held.Close();
        DeleteOwnFile(target, temp.Name());
        return ResultOf(checkedFile ? Overtaken() : Failed(SaveStage::ReplacedMeanwhile, 0));
    }
    // Windows' handle is open on the displaced file: with it open, the file would only be marked for deletion
    // and its name would stay until the handle closes.
    held.Close();
    RemoveWhenFree(target, displaced);
    return Success();
}

// Keeps a displaced file whose fate the save cannot settle as a copy that every later run names until the
// file holds its bytes. Windows' backup is such a copy already; POSIX's exchange left it under the
// temporary file's name, which a later run would take for a leftover temporary file, so it gets a copy's
// name.
OwnName KeepAsCopy(const Target& target, const OwnName& displaced, uint64_t digest) {
    OwnName name;
    int error = 0;
    if (SwitchKeepsBackup || !NameOwnFile(target, OwnFileFolder::Beside, ".orig", &digest, name, error) ||
        !RenameOwnFile(target, displaced, name))
        return displaced;
    return name;
}

// Removes a file of ours, waiting while another program has it open without sharing its deletion (on
// Windows a load of the file that the switch displaced, which takes a moment).
void RemoveWhenFree(const Target& target, const OwnName& own) {
    RetryWhileInUse([&] {
        if (DeleteOwnFile(target, own))
            return Done();
        const int error = LastSystemError();
        return StepOf(error == InUseError ? StepOutcome::InUse : StepOutcome::Failed, SaveStage::None, error);
    });
}

// What a switch that stopped half-way (the old file under the backup name, the target's name empty) needs:
// the old file back under its name. When another writer made a file there meanwhile, neither name holds the
// old file under the target's name: the backup has the old bytes and the temporary file the new ones, and
// both stay for whoever repairs it.
SaveResult RepairEmptiedName(const Target& target, TempFile& temp, const OwnName& backup,
                             const Step& failure) {
    if (PutBack(target, backup))
        return ResultOf(Failed(failure.Stage, failure.SystemError));
    const Step stuck = FailedWithLastError(SaveStage::MoveBack);
    temp.Gone();
    return Damaged(stuck, FullPathOf(target, backup), FullPathOf(target, temp.Name()));
}

// A backup that a failed switch made while the names stayed as they were is only a copy of the file that
// still has the target's name.
void RemoveRedundantBackup(const Target& target, const OwnName& backup) {
    FileAttributes attributes, now;
    if (IdentifyOwnFile(target, backup, attributes) && IdentifyName(target, now) &&
        now.Id == target.Attributes.Id && attributes.Id != target.Attributes.Id)
        DeleteOwnFile(target, backup);
}

// --- The rewrite in place ----------------------------------------------------------------------------------

// Rewrites the locked target in place: for a file with more than one name, and for folders that do not let
// a new file take its name. The same file keeps its metadata and links. Space is reserved first, so a full
// disk never touches an old byte; a later failure writes the old bytes back, and only when that fails too is
// the result Damaged.
SaveResult RewriteInPlace(const Target& target, const Content& content, const Expectation* expected) {
    HeldTarget held;
    Step step = held.Open(target, HoldKind::Rewrite);
    if (!step.IsDone())
        return ResultOf(step);
    // Linux gives a lease for a rewrite only to the one descriptor of the file, and the lock's would be a
    // second one.
    if (!target.LockOnTarget)
        held.KeepOthersOff();
    const SaveHandle& file = held.File;
    // The old bytes: those the caller loaded, once the file is shown to hold them; otherwise read here.
    std::vector<char> read;
    ByteRange readPiece = {nullptr, 0};
    Content old;
    if (expected) {
        step = CheckHolds(file, *expected);
        if (!step.IsDone())
            return ResultOf(step);
        old = expected->Bytes;
    } else {
        if (!ReadWhole(file, read))
            return ResultOf(FailedWithLastError(SaveStage::ReadOldContent));
        readPiece = {read.data(), static_cast<int64_t>(read.size())};
        old.Set(&readPiece, 1);
    }
    if (SameContent(content, old))
        return Success();

    RecoveryCopy copy(target);
    copy.Make(old, DigestOf(content));
    // The last look before the first byte moves, after the recovery copy took its time: the file's stamp,
    // and that its name still leads to it. Without a lease, a writer that takes no lock of ours and writes
    // between it and our first write loses its change (microseconds), as does one that keeps size and time
    // and wrote since the bytes were read; with one, other writers wait for the end of the rewrite.
    //
    // From here to the flush, a signal that would end the process waits, so that only what cannot be
    // caught (a kill, a power loss) can leave a torn file; the recovery copy is there for that. A stop that
    // came before (Windows: on a thread of its own) may have taken the copy already, and the process is
    // about to end: then nothing is written.
    const HeldSignals signals;
    if (!copy.Disarm())
        return ResultOf(Failed(SaveStage::Stopped, 0));
    if (expected)
        step = StampUnchanged(file, expected->Stamp);
    if (step.IsDone())
        step = NameStillLeadsToTarget(target);
    if (!step.IsDone()) {
        copy.Remove();
        return ResultOf(step);
    }
    int error = 0;
    if (content.Size > old.Size && !MakeRoom(file, old.Size, content.Size, error))
        return AfterFailedRewrite(
            Failed(SaveStage::ReserveSpace, error), [&] { return SetSize(file, old.Size) && Flush(file); },
            copy);

    SaveStage failed = SaveStage::None;
    if (!WriteContent(file, 0, content, error))
        failed = SaveStage::Rewrite;
    else if (content.Size < old.Size && !SetSize(file, content.Size))
        failed = SaveStage::CutToNewSize;
    else if (!Flush(file))
        failed = SaveStage::FlushRewrite;
    if (failed == SaveStage::None) {
        copy.Remove();
        return Success();
    }
    if (!error)
        error = LastSystemError();
    return AfterFailedRewrite(
        Failed(failed, error), [&] { return Restore(file, old); }, copy);
}

// The end of a failed in-place rewrite: `restore` writes the old bytes back. When that works the copy of
// the old bytes is no longer needed and the save simply failed; otherwise the file may be damaged and the
// copy is what is left of the old bytes.
template <typename Restore>
SaveResult AfterFailedRewrite(const Step& failure, Restore restore, RecoveryCopy& copy) {
    if (!restore())
        return Damaged(failure, copy.GetPath(), "");
    copy.Remove();
    return ResultOf(failure);
}

bool Restore(const SaveHandle& file, const Content& old) {
    int error = 0;
    return WriteContent(file, 0, old, error) && SetSize(file, old.Size) && Flush(file);
}

// --- Checking the content ----------------------------------------------------------------------------------

// Whether the target's name still leads to the file identified when the save began: Done, or Failed with
// IdentifyAgain (it cannot be looked at) or ReplacedMeanwhile (another writer put a file in its place).
Step NameStillLeadsToTarget(const Target& target) {
    FileAttributes now;
    if (!IdentifyName(target, now))
        return FailedWithLastError(SaveStage::IdentifyAgain);
    return now.Id == target.Attributes.Id ? Done() : Failed(SaveStage::ReplacedMeanwhile, 0);
}

// Whether the open file still holds what was expected: its stamp first (cheap, and most other writers
// show there), then its bytes, then its stamp once more, so that a write while the bytes were read shows too.
Step CheckHolds(const SaveHandle& file, const Expectation& expected) {
    Step step = StampUnchanged(file, expected.Stamp);
    if (!step.IsDone())
        return step;
    switch (CompareWithContent(file, expected.Bytes)) {
    case Comparison::Same:
        break;
    case Comparison::Different:
        return Overtaken();
    case Comparison::Unreadable:
        return FailedWithLastError(SaveStage::ReadForCheck);
    }
    return StampUnchanged(file, expected.Stamp);
}

// Done while the open file's stamp is the expected one; Overtaken when it differs.
Step StampUnchanged(const SaveHandle& file, const FileStamp& expected) {
    FileStamp now;
    if (!Stamp(file, now))
        return FailedWithLastError(SaveStage::ReadForCheck);
    return now == expected ? Done() : Overtaken();
}

/// Walks a content byte range by byte range from its start.
class ContentCursor {
public:
    explicit ContentCursor(const Content& content) : Of(content) {}

    /// Whether the next `size` bytes of the content equal `bytes` (false past its end).
    bool Matches(const char* bytes, int64_t size) {
        while (size > 0) {
            if (Piece == Of.Count)
                return false;
            const int64_t room = Of.Pieces[Piece].Size - Offset;
            const int64_t step = room < size ? room : size;
            if (std::memcmp(static_cast<const char*>(Of.Pieces[Piece].Data) + Offset, bytes,
                            static_cast<size_t>(step)) != 0)
                return false;
            bytes += step;
            size -= step;
            Offset += step;
            if (Offset == Of.Pieces[Piece].Size) {
                ++Piece;
                Offset = 0;
            }
        }
        return true;
    }

private:
    const Content& Of;
    int Piece = 0;
    int64_t Offset = 0;
};

// Reads the file from its start in pieces and compares them with the content as they come, so that the
// check needs no second copy of the file in memory.
Comparison CompareWithContent(const SaveHandle& file, const Content& content) {
    std::vector<char> chunk(static_cast<size_t>(ReadChunkSize));
    ContentCursor cursor(content);
    for (int64_t offset = 0;;) {
        const int64_t got = ReadAt(file, offset, chunk.data(), ReadChunkSize);
        if (got < 0)
            return Comparison::Unreadable;
        if (got == 0)
            return offset == content.Size ? Comparison::Same : Comparison::Different;
        if (offset + got > content.Size || !cursor.Matches(chunk.data(), got))
            return Comparison::Different;
        offset += got;
    }
}

bool ReadWhole(const SaveHandle& file, std::vector<char>& bytes) {
    bytes.clear();
    std::vector<char> chunk(static_cast<size_t>(ReadChunkSize));
    for (;;) {
        const int64_t got = ReadAt(file, static_cast<int64_t>(bytes.size()), chunk.data(), ReadChunkSize);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    }
}

bool SameContent(const Content& a, const Content& b) {
    if (a.Size != b.Size)
        return false;
    ContentCursor other(b);
    for (int i = 0; i < a.Count; ++i)
        if (!other.Matches(static_cast<const char*>(a.Pieces[i].Data), a.Pieces[i].Size))
            return false;
    return true;
}

uint64_t DigestOf(const Content& content) {
    ContentDigest digest;
    for (int i = 0; i < content.Count; ++i)
        digest.Add(content.Pieces[i].Data, static_cast<size_t>(content.Pieces[i].Size));
    return digest.Finish();
}

// --- Writing -----------------------------------------------------------------------------------------------

bool WriteContent(const SaveHandle& file, int64_t offset, const Content& content, int& error) {
    return WritePieces(file, offset, content.Pieces, content.Count, error);
}

// All of `count` pieces at `offset` (or the file position when negative), as many of them in each system
// call as it takes: a short write continues where it stopped, a write of nothing fails with ZeroWriteError.
bool WritePieces(const SaveHandle& file, int64_t offset, const ByteRange* pieces, int count, int& error) {
    int first = 0;
    int64_t done = 0; // bytes of pieces[first] already written
    for (;;) {
        while (first < count && pieces[first].Size == done) {
            ++first;
            done = 0;
        }
        if (first == count)
            return true;
        const int64_t written = WriteAt(file, offset, pieces + first, count - first, done);
        if (written <= 0) {
            error = written < 0 ? LastSystemError() : ZeroWriteError;
            return false;
        }
        if (offset >= 0)
            offset += written;
        for (int64_t left = written; left > 0;) {
            const int64_t rest = pieces[first].Size - done;
            const int64_t take = left < rest ? left : rest;
            done += take;
            left -= take;
            if (done == pieces[first].Size) {
                ++first;
                done = 0;
            }
        }
    }
}

// Room for `newSize` bytes before any old byte is touched: reserved, or, where the file system cannot,
// filled with zeros past the old end, as the writes would fill it.
bool MakeRoom(const SaveHandle& file, int64_t oldSize, int64_t newSize, int& error) {
    switch (Reserve(file, oldSize, newSize)) {
    case Reservation::Reserved:
        return true;
    case Reservation::Failed:
        error = LastSystemError();
        return false;
    case Reservation::Unsupported:
        break;
    }
    static const char zeros[8192] = {};
    for (int64_t at = oldSize; at < newSize; at += static_cast<int64_t>(sizeof zeros)) {
        const int64_t size = newSize - at < static_cast<int64_t>(sizeof zeros)
                                 ? newSize - at
                                 : static_cast<int64_t>(sizeof zeros);
        const ByteRange piece = {zeros, size};
        if (!WritePieces(file, at, &piece, 1, error))
            return false;
    }
    return true;
}

// --- Waiting for others ------------------------------------------------------------------------------------

// Runs `step` again after a wait while another program holds the file in its way, up to InUseAttempts
// times; a step still in the way then fails.
template <typename Try> Step RetryWhileInUse(Try step) {
    for (int attempt = 0;; ++attempt) {
        Step tried = step();
        if (tried.Outcome != StepOutcome::InUse)
            return tried;
        if (attempt == InUseAttempts - 1)
            return Failed(tried.Stage, tried.SystemError);
        Pause(FirstInUsePauseMilliseconds << attempt);
    }
}

// --- Files of ours -----------------------------------------------------------------------------------------

bool NameOwnFile(const Target& target, OwnFileFolder folder, const char* suffix, const uint64_t* digest,
                 OwnName& name, int& error) {
    OwnFilePlace place;
    unsigned char random[8];
    if (!PlaceOf(target, folder, place) || !DrawRandom(random)) {
        error = LastSystemError();
        return false;
    }
    name = {folder, OwnFileName(place.Lead, OwnFileBase(target, folder), OwnProcess(), suffix, random,
                                place.Limit, digest)};
    return true;
}

// Creates a file of ours with a signal's clean-up armed first, so that no moment is left in which a signal
// could leave it behind.
bool CreateArmed(const Target& target, const OwnName& own, OwnFileUse use, SaveHandle& file) {
    ArmCleanup(target, own);
    if (CreateOwnFile(target, own, use, file))
        return true;
    const int error = LastSystemError();
    DisarmCleanup(target, own);
    SetSystemError(error);
    return false;
}

} // namespace

} // namespace detail

} // namespace nxCore::Platform
