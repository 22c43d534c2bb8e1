// The Win32 flow of a safe replacement: the target resolved through any link, the switch by ReplaceFileA
// with each way it can fail told apart, the console handler that removes the files of a save when the
// console closes, and the one that makes a close wait for the end of an in-place rewrite.
#include "core/platform/win32/Windows.h"

#include <cstdio>
#include <string>

#include "core/platform/detail/ReplaceFileSteps.h"
#include "core/platform/win32/ReplaceFileCalls.h"

namespace nxCore::Platform::detail {

namespace {

using namespace Win32;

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

// While files of a save exist, Ctrl+C and closing the console remove them before the process ends: the
// temporary file, and a recovery copy while it is written and once it is whole.
constexpr int CleanupSlots = 3;
char CtrlNames[CleanupSlots][MAX_PATH + 1];
volatile LONG CtrlArmed[CleanupSlots] = {};
int ArmedCount = 0;

BOOL WINAPI RemoveOnCtrl(DWORD) {
    for (int slot = 0; slot < CleanupSlots; ++slot)
        if (InterlockedExchange(&CtrlArmed[slot], 0))
            ::DeleteFileA(CtrlNames[slot]);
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

const bool SwitchKeepsBackup = true;

Step ResolveTarget(const char* path, Target& target, NewNameProbe probe) {
    SaveHandle handle;
    if (!Open(handle, path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)) {
        int error = LastSystemError();
        // Only a missing last name means a new file; a missing folder fails here.
        if (error != ERROR_FILE_NOT_FOUND)
            return Failed(SaveStage::OpenTarget, error);
        if (probe == NewNameProbe::Probe && !NameIsFree(path, error))
            return Failed(error == ERROR_FILE_EXISTS ? SaveStage::DanglingLink : SaveStage::ProbeNewName,
                          error);
        target.Path = path;
        SplitPath(target.Path, target.Folder, target.Base);
        target.Exists = false;
        return Done();
    }
    // Resolving the link first is what keeps Wine from deleting the file a symbolic link points to.
    if (!FinalPath(handle, target.Path))
        return FailedWithLastError(SaveStage::ResolvePath);
    BY_HANDLE_FILE_INFORMATION info;
    if (!FileInformation(handle, info))
        return FailedWithLastError(SaveStage::IdentifyTarget);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Failed(SaveStage::NotRegularFile, ERROR_ACCESS_DENIED);
    SplitPath(target.Path, target.Folder, target.Base);
    target.Attributes = AttributesOf(info);
    target.Exists = true;
    return Done();
}

bool IdentifyName(const Target& target, FileAttributes& attributes) {
    SaveHandle handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!Open(handle, target.Path, FILE_READ_ATTRIBUTES,
              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING) ||
        !FileInformation(handle, info))
        return false;
    attributes = AttributesOf(info);
    return true;
}

Step CheckWritable(const Target& target) {
    SaveHandle probe;
    if (Open(probe, target.Path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
             OPEN_EXISTING))
        return Done();
    const int error = LastSystemError();
    return StepOf(error == ERROR_SHARING_VIOLATION ? StepOutcome::InUse : StepOutcome::Failed,
                  SaveStage::NotWritable, error);
}

bool SetNewFileMode(const SaveHandle&) {
    // A new file takes the permissions its folder passes on, as one made by hand does.
    return true;
}

Step CopyMetadata(const Target&, const SaveHandle&, const SaveHandle&) {
    // ReplaceFileA itself carries the old file's attributes, ACL, streams and creation time over.
    return Done();
}

Step TakeFreeName(const Target& target, const OwnName& temp) {
    return Move(FullPathOf(target, temp), target.Path, 0) ? Done() : FailedWithLastError(SaveStage::Rename);
}

Step Switch(const Target& target, const OwnName& temp, const OwnName& backup, OwnName& displaced) {
    displaced = OwnName{};
    if (Replace(target.Path, FullPathOf(target, temp), FullPathOf(target, backup))) {
        displaced = backup;
        return Done();
    }
    const int error = LastSystemError();
    switch (error) {
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file is at the backup name and the target's name is empty (or another writer took it).
        return StepOf(StepOutcome::NameEmptied, SaveStage::Replace, error);
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
        // A file in use: a scanner, a sync tool, an editor that opened it without sharing its deletion.
        return StepOf(StepOutcome::InUse, SaveStage::Replace, error);
    case ERROR_LOCK_VIOLATION: // what Wine gives for a bind-mounted target
    case ERROR_NOT_SAME_DEVICE:
        return StepOf(StepOutcome::InPlace, SaveStage::Replace, error);
    default:
        // ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT and others: the names are as
        // they were, and a copy may be at the backup name.
        return Failed(SaveStage::Replace, error);
    }
}

bool UndoSwitch(const Target& target, const OwnName&, const OwnName& displaced) {
    // The new file goes: the displaced one takes its name over it.
    return Move(FullPathOf(target, displaced), target.Path, MOVEFILE_REPLACE_EXISTING);
}

bool PutBack(const Target& target, const OwnName& backup) {
    return Move(FullPathOf(target, backup), target.Path, 0);
}

bool FlushFolder(const Target&) {
    // No folder flush exists in Win32: the flushed temporary file and the file system's journalled rename
    // are what makes the switch last.
    return true;
}

void ArmCleanup(const Target& target, const OwnName& own) {
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (InterlockedCompareExchange(&CtrlArmed[slot], 0, 0))
            continue;
        std::snprintf(CtrlNames[slot], sizeof CtrlNames[slot], "%s", FullPathOf(target, own).c_str());
        InterlockedExchange(&CtrlArmed[slot], 1);
        if (ArmedCount++ == 0)
            SetConsoleCtrlHandler(RemoveOnCtrl, TRUE);
        return;
    }
}

bool DisarmCleanup(const Target& target, const OwnName& own) {
    // A slot is taken by whoever turns it from armed to not: the handler on the console's thread, which
    // removes the file, or the save, which disarms it.
    const std::string name = FullPathOf(target, own);
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (name != CtrlNames[slot])
            continue;
        const bool ours = InterlockedExchange(&CtrlArmed[slot], 0) != 0;
        if (ours && --ArmedCount == 0)
            SetConsoleCtrlHandler(RemoveOnCtrl, FALSE);
        return ours;
    }
    return true;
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
