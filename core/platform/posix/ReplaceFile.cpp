// The POSIX flow of a safe replacement: the target resolved inside its open folder, the switch by an
// exchange of names (or a rename where the system has none), the signal handlers that remove the files of a
// save when the process is stopped, and those that make a stop wait for the end of an in-place rewrite.
#include <atomic>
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
    target.Path = FullPathOf(target, {OwnFileFolder::Beside, base});
    return OpenFolder(target);
}

// While files of a save exist, SIGINT, SIGTERM and SIGHUP remove them before the signal takes its usual
// course; while signals are held (an in-place rewrite, a switch), the same signals only note that they
// came, and the first acts once they are let go. One handler does both, installed while either is needed,
// so that neither undoes the other. One the process ignores stays ignored. A handler, and not a blocked
// mask, because a mask holds a signal off only in the thread that set it and the system hands a signal for
// the process to any thread that does not block it. The handler uses only what it may: unlinkat, sigaction
// and raise, and lock-free atomics.
const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];
/// Files removed on a signal at once: the temporary file, and a recovery copy while it is written and once
/// it is whole.
constexpr int CleanupSlots = 3;
struct sigaction OriginalActions[StopSignalCount];
/// Armed files, and one more while signals are held: the handler is installed while it is not 0.
int HandlerUsers = 0;
int SignalFolder = -1;
char SignalNames[CleanupSlots][PATH_MAX];
// A slot is taken by whoever turns it from armed to not: the handler, which removes the file, or the save,
// which disarms it.
std::atomic<int> SignalArmed[CleanupSlots] = {};
static_assert(std::atomic<int>::is_always_lock_free);
volatile sig_atomic_t Holding = 0;
volatile sig_atomic_t HeldSignal = 0;

void OnStopSignal(int signal) {
    if (Holding) {
        if (!HeldSignal)
            HeldSignal = signal;
        return;
    }
    for (int slot = 0; slot < CleanupSlots; ++slot)
        if (SignalArmed[slot].exchange(0))
            unlinkat(SignalFolder, SignalNames[slot], 0);
    for (int i = 0; i < StopSignalCount; ++i)
        if (StopSignals[i] == signal)
            sigaction(signal, &OriginalActions[i], nullptr);
    raise(signal);
}

bool Ignored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Installs the handler for its first user, keeping what was there; a signal the process ignores (a run
// under nohup) stays ignored, so that it neither ends the process nor fails the save.
void UseHandler() {
    if (HandlerUsers++ > 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < StopSignalCount; ++i) {
        sigaction(StopSignals[i], nullptr, &OriginalActions[i]);
        if (!Ignored(OriginalActions[i]))
            sigaction(StopSignals[i], &action, nullptr);
    }
}

// Puts back what was there once the last user is done.
void LeaveHandler() {
    if (--HandlerUsers > 0)
        return;
    for (int i = 0; i < StopSignalCount; ++i)
        sigaction(StopSignals[i], &OriginalActions[i], nullptr);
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
    target.Attributes = AttributesOf(status);
    target.Exists = true;
    return Done();
}

bool IdentifyName(const Target& target, FileAttributes& attributes) {
    return IdentifyOwnFile(target, {OwnFileFolder::Beside, target.Base}, attributes);
}

Step CheckWritable(const Target& target) {
    return CheckWriteAccess(FolderOf(target), target.Base) ? Done()
                                                           : FailedWithLastError(SaveStage::NotWritable);
}

Step TakeFreeName(const Target& target, const OwnName& temp) {
    if (!RenameAt(FolderOf(target), temp.Name, target.Base, RenameRule::NeverReplace))
        return FailedWithLastError(SaveStage::Rename);
    return FlushFolderAfterSwitch(target);
}

// The exchange keeps the old file under the temporary file's name until the shared half has seen that it
// is the file it checked and that no writer waits to write it; a system without the exchange gets a plain
// rename, which leaves nothing to look at.
Step Switch(const Target& target, const OwnName& temp, const OwnName&, OwnName& displaced) {
    displaced = OwnName{};
    bool switched = RenameAt(FolderOf(target), temp.Name, target.Base, RenameRule::Exchange);
    if (switched)
        displaced = temp;
    else if (errno == EINVAL || errno == ENOSYS)
        switched = RenameAt(FolderOf(target), temp.Name, target.Base, RenameRule::Replace);
    if (switched)
        return Done();
    const int error = errno;
    // A bind-mounted target (EBUSY) or one on another file system than its folder (EXDEV) can only be
    // rewritten where it is.
    if (error == EBUSY || error == EXDEV)
        return StepOf(StepOutcome::InPlace, SaveStage::Rename, error);
    return Failed(SaveStage::Rename, error);
}

bool UndoSwitch(const Target& target, const OwnName& temp, const OwnName& displaced) {
    // The displaced file is under the temporary file's name: exchanging again puts each back.
    return !displaced.Name.empty() &&
           RenameAt(FolderOf(target), temp.Name, target.Base, RenameRule::Exchange);
}

bool PutBack(const Target&, const OwnName&) {
    // The exchange never leaves the name empty.
    errno = EINVAL;
    return false;
}

bool FlushFolder(const Target& target) {
    return Flush(target.FolderHandle);
}

// A file in the folder of ours in the temporary folder is removed by its full path.
void ArmCleanup(const Target& target, const OwnName& own) {
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (SignalArmed[slot].load())
            continue;
        SignalFolder = FolderOf(target);
        std::snprintf(SignalNames[slot], sizeof SignalNames[slot], "%s", ShownAs(target, own).c_str());
        UseHandler();
        SignalArmed[slot].store(1);
        return;
    }
}

bool DisarmCleanup(const Target& target, const OwnName& own) {
    const std::string shown = ShownAs(target, own);
    for (int slot = 0; slot < CleanupSlots; ++slot) {
        if (shown != SignalNames[slot])
            continue;
        const bool ours = SignalArmed[slot].exchange(0) != 0;
        if (ours)
            LeaveHandler();
        return ours;
    }
    return true;
}

void HoldSignals() {
    HeldSignal = 0;
    Holding = 1;
    UseHandler();
}

void ReleaseSignals() {
    Holding = 0;
    const int signal = HeldSignal;
    HeldSignal = 0;
    // With files still armed the handler stays and removes them; without, the signal finds what was there.
    LeaveHandler();
    if (signal)
        raise(signal);
}

} // namespace nxCore::Platform::detail
