// What the POSIX rename must not lose: the target's owner, every extended attribute the process can read
// (ACL, labels, user and, as root, trusted attributes), and its mode, copied to the temporary file before it
// takes the target's name.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "core/platform/detail/ReplaceFileSteps.h"
#include "core/platform/posix/ReplaceFileCalls.h"

namespace nxCore::Platform::detail {

namespace {

using namespace Posix;

/// Size queries of extended attributes asked again when the value grew between the two calls.
constexpr int AttributeQueryAttempts = 4;

bool Unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA;
}

// A refusal that the in-place rewrite, which keeps the file and so all of its metadata, gets around.
bool Refused(int error) {
    return error == EPERM || error == EACCES;
}

// Asks a size-query call for its size, then fills `out`; asks again when the value grew in between.
template <typename Call> ssize_t QueryInto(std::vector<char>& out, Call call) {
    for (int attempt = 0; attempt < AttributeQueryAttempts; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size <= 0)
            return size;
        out.resize(static_cast<size_t>(size));
        const ssize_t got = call(out.data(), out.size());
        if (got >= 0 || errno != ERANGE) {
            if (got >= 0)
                out.resize(static_cast<size_t>(got));
            return got;
        }
    }
    errno = ERANGE;
    return -1;
}

// Copies every extended attribute the original lists to this process (the list leaves out what it may not
// read, such as trusted attributes when not root) to the temporary file.
Step CopyAttributes(const SaveHandle& original, const SaveHandle& temp) {
    std::vector<char> names;
    const ssize_t listed =
        QueryInto(names, [&](char* out, size_t size) { return ListAttributes(original, out, size); });
    if (listed < 0 && Unsupported(errno))
        return Done();
    if (listed < 0)
        return StepOf(Refused(errno) ? StepOutcome::InPlace : StepOutcome::Failed, SaveStage::ListAttributes,
                      errno);
    for (size_t at = 0; at < static_cast<size_t>(listed); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        std::vector<char> value;
        const ssize_t size =
            QueryInto(value, [&](char* out, size_t room) { return GetAttribute(original, name, out, room); });
        if (size < 0 && Unsupported(errno))
            continue;
        if (size < 0)
            return StepOf(Refused(errno) ? StepOutcome::InPlace : StepOutcome::Failed,
                          SaveStage::ReadAttribute, errno);
        if (SetAttribute(temp, name, value.data(), static_cast<size_t>(size)))
            continue;
        // An attribute the original has but the new file cannot take would be lost by the rename; the
        // in-place rewrite keeps it.
        return StepOf(Refused(errno) || Unsupported(errno) ? StepOutcome::InPlace : StepOutcome::Failed,
                      SaveStage::CopyAttribute, errno);
    }
    return Done();
}

} // namespace

// The owner, the attributes and the mode, in that order: chown clears the set-id bits, so the mode comes
// last. A rename must not change who owns the file, so a refused chown sends the save to the in-place path.
// The attributes are read through the held descriptor, the file the save identified.
Step CopyMetadata(const Target& target, const SaveHandle& held, const SaveHandle& temp) {
    struct stat own;
    if (!Stat(temp, own))
        return FailedWithLastError(SaveStage::IdentifyTemporary);
    if ((own.st_uid != target.Attributes.Owner || own.st_gid != target.Attributes.Group) &&
        !ChangeOwner(temp, target.Attributes.Owner, target.Attributes.Group))
        return StepOf(errno == EPERM ? StepOutcome::InPlace : StepOutcome::Failed, SaveStage::CopyOwner,
                      errno);
    const Step attributes = CopyAttributes(held, temp);
    if (!attributes.IsDone())
        return attributes;
    // Once the new file is another user's, only the right to change any file's mode (CAP_FOWNER) may give it
    // the target's: a run without it keeps the mode by rewriting the file in place instead.
    if (!ChangeMode(temp, target.Attributes.Mode))
        return StepOf(errno == EPERM ? StepOutcome::InPlace : StepOutcome::Failed, SaveStage::CopyMode,
                      errno);
    return Done();
}

bool SetNewFileMode(const SaveHandle& file) {
    return ChangeMode(file, 0644);
}

} // namespace nxCore::Platform::detail
