// The POSIX flow of a safe replacement: the target resolved inside its open folder, the switch by an
// exchange of names (or a rename where the system has none), the signal handlers that remove the files of a
// save when the process is stopped, and those that make a stop wait for the end of an in-place rewrite.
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

Step OpenFolder(Target& target) {
    if (OpenAt(target.FolderHandle, AT_FDCWD, target.Folder, O_RDONLY | O_DIRECTORY))
        return Done();
    return FailedWithLastError(SaveStage::OpenFolder);
}

// The folder and name of a path whose last name does not exist; fails for a dangling link.
Step ResolveMissing(const std::string& path, Target& target) {
    struct stat link;
    if (StatAt(AT_FDCWD, path, link))
        return Failed(SaveStage::ResolvePath, ENOENT);
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return Failed(SaveStage::ResolvePath, ENOENT);
    if (!ResolvePath(parent, target.Folder))
        return FailedWithLastError(SaveStage::ResolveFolder);
    target.Base = base;
    target.Path = FullPathOf(target, base);
    return OpenFolder(target);
}

// While files of a save exist, SIGINT, SIGTERM and SIGHUP remove them before the signal takes its usual
// course; one the process ignores stays ignored. The handler uses only what it may: unlinkat, sigaction
// and raise.
const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int CleanupSignalCount = sizeof CleanupSignals / sizeof CleanupSignals[0];
/// Files removed on a signal at once: the temporary file, and a recovery copy while it is written and once
/// it is whole.
constexpr int CleanupSlots = 3;
struct sigaction PreviousActions[CleanupSignalCount];
int SignalFolder = -1;
char SignalNames[CleanupSlots][PATH_MAX];
volatile sig_atomic_t SignalArmed[CleanupSlots] = {};
int ArmedCount = 0;

void RemoveOnSignal(int signal) {
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (SignalArmed[slot])
            unlinkat(SignalFolder, SignalNames[slot], 0);
        SignalArmed[slot] = 0;
    }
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

Step FlushFolderAfterSwitch(const Target& target) {
    return FlushFolder(target) ? Done() : StepOf(StepOutcome::Done, SaveStage::FlushFolder, errno);
}

} // namespace

const bool SwitchKeepsBackup = false;

Step ResolveTarget(const char* path, Target& target, NewNameProbe) {
    std::string resolved;
    if (!ResolvePath(path, resolved)) {
        if (errno != ENOENT)
            return FailedWithLastError(SaveStage::ResolvePath);
        target.Exists = false;
        return ResolveMissing(path, target);
    }
    const size_t slash = resolved.rfind('/');
    target.Folder = slash == 0 ? "/" : resolved.substr(0, slash);
    target.Base = resolved.substr(slash + 1);
    target.Path = resolved;
    Step step = OpenFolder(target);
    if (!step.IsDone())
        return step;
    struct stat status;
    if (!StatAt(FolderOf(target), target.Base, status))
        return FailedWithLastError(SaveStage::IdentifyTarget);
    if (!S_ISREG(status.st_mode))
        return Failed(SaveStage::NotRegularFile, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    target.State = StateOf(status);
    target.Exists = true;
    return Done();
}

bool IdentifyName(const Target& target, FileState& state) {
    return IdentifyOwnFile(target, target.Base, state);
}

Step CheckWritable(const Target& target) {
    return CheckWriteAccess(FolderOf(target), target.Base) ? Done()
                                                           : FailedWithLastError(SaveStage::NotWritable);
}

Step TakeFreeName(const Target& target, const std::string& temp) {
    if (!RenameAt(FolderOf(target), temp, target.Base, RenameRule::NeverReplace))
        return FailedWithLastError(SaveStage::Rename);
    return FlushFolderAfterSwitch(target);
}

// The exchange keeps the old file under the temporary file's name until the shared half has seen that it
// is the file it checked and that no writer waits to write it; a system without the exchange gets a plain
// rename, which leaves nothing to look at.
Step Switch(const Target& target, const std::string& temp, const std::string&, std::string& displaced) {
    displaced.clear();
    bool switched = RenameAt(FolderOf(target), temp, target.Base, RenameRule::Exchange);
    if (switched)
        displaced = temp;
    else if (errno == EINVAL || errno == ENOSYS)
        switched = RenameAt(FolderOf(target), temp, target.Base, RenameRule::Replace);
    if (switched)
        return Done();
    const int error = errno;
    // A bind-mounted target (EBUSY) or one on another file system than its folder (EXDEV) can only be
    // rewritten where it is.
    if (error == EBUSY || error == EXDEV)
        return StepOf(StepOutcome::InPlace, SaveStage::Rename, error);
    return Failed(SaveStage::Rename, error);
}

bool UndoSwitch(const Target& target, const std::string& temp, const std::string& displaced) {
    // The displaced file is under the temporary file's name: exchanging again puts each back.
    return RenameAt(FolderOf(target), temp, target.Base, RenameRule::Exchange) && !displaced.empty();
}

bool PutBack(const Target&, const std::string&) {
    // The exchange never leaves the name empty.
    errno = EINVAL;
    return false;
}

bool FlushFolder(const Target& target) {
    return Flush(target.FolderHandle);
}

void ArmCleanup(const Target& target, const std::string& name) {
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (SignalArmed[slot])
            continue;
        SignalFolder = FolderOf(target);
        std::snprintf(SignalNames[slot], sizeof SignalNames[slot], "%s", name.c_str());
        if (ArmedCount++ == 0)
            InstallOnSignals(RemoveOnSignal, 0, PreviousActions);
        SignalArmed[slot] = 1;
        return;
    }
}

void DisarmCleanup(const std::string& name) {
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (!SignalArmed[slot] || name != SignalNames[slot])
            continue;
        SignalArmed[slot] = 0;
        if (--ArmedCount == 0)
            RestoreSignals(PreviousActions);
        return;
    }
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
