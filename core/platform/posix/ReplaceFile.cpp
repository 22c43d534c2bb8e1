// The POSIX flow of a safe replacement: the target resolved inside its open folder, a flushed temporary
// file renamed over it, the signal handlers that remove the temporary file when the process is stopped,
// and those that make a stop wait for the end of an in-place rewrite.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/platform/detail/ReplaceFileSteps.h"
#include "core/platform/posix/ReplaceFileCalls.h"

namespace nxCore::Platform::detail {

namespace {

using namespace Posix;

int FolderOf(const Target& target) {
    return Descriptor(target.FolderHandle);
}

bool OpenFolder(Target& target, SaveResult& failure) {
    if (OpenAt(target.FolderHandle, AT_FDCWD, target.Folder, O_RDONLY | O_DIRECTORY))
        return true;
    failure = Failure(SaveStage::OpenFolder, errno);
    return false;
}

// The folder and name of a path whose last name does not exist; fails for a dangling link.
bool ResolveMissing(const std::string& path, Target& target, SaveResult& failure) {
    struct stat link;
    if (StatAt(AT_FDCWD, path, link)) {
        failure = Failure(SaveStage::ResolvePath, ENOENT);
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        failure = Failure(SaveStage::ResolvePath, ENOENT);
        return false;
    }
    if (!ResolvePath(parent, target.Folder)) {
        failure = Failure(SaveStage::ResolveFolder, errno);
        return false;
    }
    target.Base = base;
    target.Path = FullPathOf(target, base);
    return OpenFolder(target, failure);
}

// After the new name is in place, a failed flush of the folder is only a warning.
SaveResult SyncFolderAfterSwitch(const Target& target) {
    SaveResult result = Success();
    if (!Flush(target.FolderHandle)) {
        result.Stage = SaveStage::FlushFolder;
        result.SystemError = errno;
    }
    return result;
}

// While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it before the signal takes its usual
// course; one the process ignores stays ignored. The handler uses only what it may: unlinkat, sigaction
// and raise.
const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int CleanupSignalCount = sizeof CleanupSignals / sizeof CleanupSignals[0];
struct sigaction PreviousActions[CleanupSignalCount];
int SignalFolder = -1;
char SignalName[NAME_MAX + 1];
volatile sig_atomic_t SignalArmed = 0;

void RemoveOnSignal(int signal) {
    if (SignalArmed)
        unlinkat(SignalFolder, SignalName, 0);
    SignalArmed = 0;
    for (int i = 0; i < CleanupSignalCount; ++i)
        if (CleanupSignals[i] == signal)
            sigaction(signal, &PreviousActions[i], nullptr);
    raise(signal);
}

bool Ignored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// While signals are held, the same signals only note that they came; the first acts once they are let go.
// A handler, and not a blocked mask, because a mask holds a signal off only in the thread that set it and
// the system hands a signal for the process to any thread that does not block it.
struct sigaction ActionsBeforeHold[CleanupSignalCount];
volatile sig_atomic_t HeldSignal = 0;

void NoteSignal(int signal) {
    if (!HeldSignal)
        HeldSignal = signal;
}

// Puts `handler` on each of the signals, keeping what was there in `previous`; a signal the process
// ignores (a run under nohup) stays ignored, so that it neither ends the process nor fails the save.
void InstallOnSignals(void (*handler)(int), int flags, struct sigaction (&previous)[CleanupSignalCount]) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < CleanupSignalCount; ++i) {
        sigaction(CleanupSignals[i], nullptr, &previous[i]);
        if (!Ignored(previous[i]))
            sigaction(CleanupSignals[i], &action, nullptr);
    }
}

void RestoreSignals(const struct sigaction (&previous)[CleanupSignalCount]) {
    for (int i = 0; i < CleanupSignalCount; ++i)
        sigaction(CleanupSignals[i], &previous[i], nullptr);
}

} // namespace

bool ResolveTarget(const char* path, Target& target, SaveResult& failure, bool) {
    std::string resolved;
    if (!ResolvePath(path, resolved)) {
        if (errno != ENOENT) {
            failure = Failure(SaveStage::ResolvePath, errno);
            return false;
        }
        target.Exists = false;
        return ResolveMissing(path, target, failure);
    }
    const size_t slash = resolved.rfind('/');
    target.Folder = slash == 0 ? "/" : resolved.substr(0, slash);
    target.Base = resolved.substr(slash + 1);
    target.Path = resolved;
    if (!OpenFolder(target, failure))
        return false;
    struct stat status;
    if (!StatAt(FolderOf(target), target.Base, status)) {
        failure = Failure(SaveStage::IdentifyTarget, errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        failure = Failure(SaveStage::NotRegularFile, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    target.State = StateOf(status);
    target.Exists = true;
    return true;
}

bool CheckWritable(const Target& target, SaveResult& failure) {
    if (CheckWriteAccess(FolderOf(target), target.Base))
        return true;
    failure = Failure(SaveStage::NotWritable, errno);
    return false;
}

SaveResult TakeFreeName(const Target& target, TempFile& temp) {
    if (!RenameAt(FolderOf(target), temp.File.Name, target.Base, true))
        return Failure(SaveStage::Rename, errno);
    temp.Gone();
    return SyncFolderAfterSwitch(target);
}

bool IdentifyName(const Target& target, FileState& state) {
    struct stat status;
    if (!StatAt(FolderOf(target), target.Base, status))
        return false;
    state = StateOf(status);
    return true;
}

StepOutcome SwitchToNewFile(Target& target, TempFile& temp, const Expectation*, SaveResult& result) {
    // Never overwrite a version we did not read: another writer may have replaced the file meanwhile.
    if (NameStillLeadsToTarget(target, result) != StepOutcome::Done)
        return StepOutcome::Failed;
    if (!RenameAt(FolderOf(target), temp.File.Name, target.Base, false)) {
        const int error = errno;
        // A bind-mounted target (EBUSY) or one on another file system than its folder (EXDEV) can only be
        // rewritten where it is.
        if (error == EBUSY || error == EXDEV)
            return StepOutcome::InPlace;
        result = Failure(SaveStage::Rename, error);
        return StepOutcome::Failed;
    }
    temp.Gone();
    result = SyncFolderAfterSwitch(target);
    return StepOutcome::Done;
}

void ArmCleanup(const Target& target, const std::string& name) {
    SignalFolder = FolderOf(target);
    std::snprintf(SignalName, sizeof SignalName, "%s", name.c_str());
    InstallOnSignals(RemoveOnSignal, 0, PreviousActions);
    SignalArmed = 1;
}

void DisarmCleanup() {
    SignalArmed = 0;
    RestoreSignals(PreviousActions);
}

void HoldSignals() {
    HeldSignal = 0;
    InstallOnSignals(NoteSignal, SA_RESTART, ActionsBeforeHold);
}

void ReleaseSignals() {
    RestoreSignals(ActionsBeforeHold);
    const int signal = HeldSignal;
    HeldSignal = 0;
    if (signal)
        raise(signal);
}

} // namespace nxCore::Platform::detail
