// What both halves of a safe replacement share beyond declarations: the gate in front of every system call
// of a save, the closing of a save's handles and the end of its lock.
#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform::detail {

const SaveCallHook* SaveCallGate::Installed = nullptr;

SaveCallFault SaveCallGate::Before(const SaveCallInfo& info) {
    return Installed && Installed->Before ? Installed->Before(Installed->Context, info) : SaveCallFault{};
}

void SaveCallGate::After(const SaveCallInfo& info, bool succeeded) {
    if (!Installed || !Installed->After)
        return;
    const int error = LastSystemError();
    Installed->After(Installed->Context, info, succeeded, succeeded ? 0 : error);
    SetSystemError(error);
}

Target::~Target() {
    if (LockedFile.IsOpen())
        Unlock(LockedFile);
}

bool SaveHandle::Close() {
    if (!IsOpen())
        return true;
    const FileHandle handle = Value;
    Value = NoFile;
    return CloseSaveHandle(handle, Shown);
}

} // namespace nxCore::Platform::detail
