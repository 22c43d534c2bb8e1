// The Win32 flow of a safe replacement: the target resolved through any link, a flushed temporary file
// put in its place by ReplaceFileA with the repair of each partial state that call can leave, the console
// handler that removes the temporary file when the console closes, and the one that makes a close wait for
// the end of an in-place rewrite.
#include "core/platform/win32/Windows.h"

#include <cstdio>
#include <string>

#include "core/platform/detail/ReplaceFileSteps.h"
#include "core/platform/win32/ReplaceFileCalls.h"

namespace nxCore::Platform::detail {

namespace {

using namespace Win32;

/// Tries at a file that another program holds open (a scanner, a sync tool) before a save gives up.
constexpr int InUseAttempts = 5;
/// The first wait before another try, in milliseconds; each further wait is twice as long.
constexpr DWORD FirstBackoffMilliseconds = 10;

void Backoff(int attempt) {
    Sleep(FirstBackoffMilliseconds << attempt);
}

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
    const size_t slash = path.find_last_of("\\/");
    folder = slash == std::string::npos ? "." : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that opens as missing may still be taken by a link to nothing: creating the file through it
// would create it elsewhere, and Wine's rename would replace the link itself. An exclusive create tells
// the two apart; the probe file goes away with its handle, also when the process is killed.
bool NameIsFree(const char* path, int& error) {
    SaveHandle probe;
    if (Open(probe, path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE))
        return true;
    error = LastSystemError();
    return false;
}

// What ReplaceFileA left when it failed, put right: the names as they were, or the old file back at the
// target's name from the backup name. Failed, or InPlace for a target it cannot replace at all.
StepOutcome RepairFailedReplace(const Target& target, TempFile& temp, const std::string& backup,
                                SaveResult& failure) {
    switch (failure.SystemError) {
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        // The names are unchanged; a backup copy may exist beside them.
        if (Exists(backup) && Exists(target.Path))
            DeleteOwnFile(target, backup);
        return StepOutcome::Failed;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file is at the backup name and the target name is empty: move it back.
        if (Move(backup, target.Path))
            return StepOutcome::Failed;
        // Neither name holds the old file under the target's name: the backup has the old bytes and the
        // temporary file the new ones, and both stay for whoever repairs it.
        failure.Status = SaveStatus::Damaged;
        failure.RecoveryPath = backup;
        temp.Gone();
        return StepOutcome::Failed;
    case ERROR_LOCK_VIOLATION: // what Wine gives for a bind-mounted target
    case ERROR_NOT_SAME_DEVICE:
        return StepOutcome::InPlace;
    default:
        return StepOutcome::Failed;
    }
}

// While a temporary file exists, Ctrl+C and closing the console remove it before the process ends.
char CtrlName[MAX_PATH + 1];
volatile LONG CtrlArmed = 0;

BOOL WINAPI RemoveOnCtrl(DWORD) {
    if (InterlockedExchange(&CtrlArmed, 0))
        ::DeleteFileA(CtrlName);
    return FALSE;
}

// While signals are held, a console event waits in its own thread (where the system calls the handlers)
// until the rewrite is done, and then goes on to the next handler, normally the system's, which ends the
// process. A close gives the handlers some seconds before the system ends the process anyway, which is
// much longer than the rewrite of a hosts file takes.
volatile LONG CtrlHeld = 0;
/// How often a held console event looks whether the rewrite is done, in milliseconds.
constexpr DWORD HeldCtrlPollMilliseconds = 1;

BOOL WINAPI WaitForRewrite(DWORD) {
    while (InterlockedCompareExchange(&CtrlHeld, 0, 0))
        Sleep(HeldCtrlPollMilliseconds);
    return FALSE;
}

} // namespace

bool ResolveTarget(const char* path, Target& target, SaveResult& failure, bool probeNewName) {
    SaveHandle handle;
    if (!Open(handle, path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)) {
        int error = LastSystemError();
        // Only a missing last name means a new file; a missing folder fails here.
        if (error != ERROR_FILE_NOT_FOUND) {
            failure = Failure(SaveStage::OpenTarget, error);
            return false;
        }
        if (probeNewName && !NameIsFree(path, error)) {
            failure = Failure(error == ERROR_FILE_EXISTS ? SaveStage::DanglingLink : SaveStage::ProbeNewName,
                              error);
            return false;
        }
        target.Path = path;
        SplitPath(target.Path, target.Folder, target.Base);
        target.Exists = false;
        return true;
    }
    // Resolving the link first is what keeps Wine from deleting the file a symbolic link points to.
    if (!FinalPath(handle, target.Path)) {
        failure = Failure(SaveStage::ResolvePath, LastSystemError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!FileInformation(handle, info)) {
        failure = Failure(SaveStage::IdentifyTarget, LastSystemError());
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        failure = Failure(SaveStage::NotRegularFile, ERROR_ACCESS_DENIED);
        return false;
    }
    SplitPath(target.Path, target.Folder, target.Base);
    target.State = StateOf(info);
    target.Exists = true;
    return true;
}

bool IdentifyName(const Target& target, FileState& state) {
    SaveHandle handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!Open(handle, target.Path, FILE_READ_ATTRIBUTES,
              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING) ||
        !FileInformation(handle, info))
        return false;
    state = StateOf(info);
    return true;
}

bool CheckWritable(const Target& target, SaveResult& failure) {
    for (int attempt = 0;; ++attempt) {
        SaveHandle probe;
        if (Open(probe, target.Path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING))
            return true;
        const int error = LastSystemError();
        if (error != ERROR_SHARING_VIOLATION || attempt == InUseAttempts - 1) {
            failure = Failure(SaveStage::NotWritable, error);
            return false;
        }
        Backoff(attempt);
    }
}

bool SetNewFileMode(const SaveHandle&) {
    // A new file takes the permissions its folder passes on, as one made by hand does.
    return true;
}

StepOutcome CopyMetadata(const Target&, const SaveHandle&, SaveResult&) {
    // ReplaceFileA itself carries the old file's attributes, ACL, streams and creation time over.
    return StepOutcome::Done;
}

SaveResult TakeFreeName(const Target& target, TempFile& temp) {
    if (!Move(temp.File.Name, target.Path))
        return Failure(SaveStage::Rename, LastSystemError());
    temp.Gone();
    return Success();
}

StepOutcome SwitchToNewFile(Target& target, TempFile& temp, const Expectation* expected, SaveResult& result) {
    for (int attempt = 0;; ++attempt) {
        // Never replace a version we did not read: another writer may have put its file in place, or,
        // during a wait, written to it.
        if (attempt > 0 && expected && CheckExpected(target, *expected, result) != StepOutcome::Done)
            return StepOutcome::Failed;
        if (NameStillLeadsToTarget(target, result) != StepOutcome::Done)
            return StepOutcome::Failed;
        std::string backup;
        int error = 0;
        if (!NameOwnFile(target, OwnFileFolder::Beside, ".bak", backup, error)) {
            result = Failure(SaveStage::RandomName, error);
            return StepOutcome::Failed;
        }
        if (Replace(target.Path, temp.File.Name, backup)) {
            temp.Gone();
            // The lock's handle is open on the old file, now the backup: a file with an open handle is only
            // marked for deletion, and its name would stay until the handle closes.
            Unlock(target.Lock);
            DeleteOwnFile(target, backup);
            result = Success();
            return StepOutcome::Done;
        }
        result = Failure(SaveStage::Replace, LastSystemError());
        // A file in use (a scanner, a sync tool, an editor that is saving) is tried again after a wait.
        const bool inUse =
            result.SystemError == ERROR_SHARING_VIOLATION || result.SystemError == ERROR_ACCESS_DENIED;
        if (!inUse)
            return RepairFailedReplace(target, temp, backup, result);
        if (attempt == InUseAttempts - 1)
            return StepOutcome::Failed;
        Backoff(attempt);
    }
}

void ArmCleanup(const Target&, const std::string& name) {
    std::snprintf(CtrlName, sizeof CtrlName, "%s", name.c_str());
    InterlockedExchange(&CtrlArmed, 1);
    SetConsoleCtrlHandler(RemoveOnCtrl, TRUE);
}

void DisarmCleanup() {
    InterlockedExchange(&CtrlArmed, 0);
    SetConsoleCtrlHandler(RemoveOnCtrl, FALSE);
}

void HoldSignals() {
    InterlockedExchange(&CtrlHeld, 1);
    SetConsoleCtrlHandler(WaitForRewrite, TRUE);
}

void ReleaseSignals() {
    // A held event goes on first; a later one finds the handler still there but no longer waits.
    InterlockedExchange(&CtrlHeld, 0);
    SetConsoleCtrlHandler(WaitForRewrite, FALSE);
}

} // namespace nxCore::Platform::detail
