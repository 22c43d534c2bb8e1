// The parts of a safe replacement that both backends share: results, argument checks, the comparison
// with the old bytes, our file names and the test hook. Nothing here calls the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/SaveFile.h"
#include "core/platform/SaveFileCalls.h"

namespace nxCore::Platform::SaveShared {

SaveResult Failure(const char* stage, int error);
SaveResult Success();
/// `result` turned Damaged, naming the copy of the old bytes (empty when none could be made).
SaveResult Damaged(SaveResult result, const std::string& recoveryPath);

/// True when the path and the pieces can be saved at all; then `totalSize` is the new content's size.
bool ValidArguments(const char* path, const ByteRange* pieces, int count, int64_t& totalSize);

/// True when `bytes` is exactly the concatenation of `pieces`.
bool SameBytes(const std::vector<char>& bytes, const ByteRange* pieces, int count);

/// The bytes a backend draws for one of our file names.
using RandomBytes = unsigned char[8];

/// "<lead><base>.<16 hex><suffix>", the base part shortened so that the whole is at most `limit`
/// characters long (one character of the base is always kept).
std::string OwnFileName(const std::string& lead, const std::string& base, const char* suffix,
                        const RandomBytes& random, size_t limit);

/// The hook's answer before a call: go ahead unchanged when no hook is installed.
SaveCallFault AskHook(const SaveCallInfo& info);
/// Tells the hook, if one is installed, how a call went; `error` is ignored on success.
void TellHook(const SaveCallInfo& info, bool succeeded, int error);

enum class Created { Yes, Denied, Failed };

/// Creates a file of ours under a fresh random name, with up to 8 names before giving up.
/// `makeName(name, error)` draws a name; `create(name, error)` creates that file exclusively. A name
/// already taken (`existsError`) gets another try; `deniedError` means the folder takes no new file, which
/// the caller may answer with the in-place rewrite. Any failure is described in `failure`.
template <typename MakeName, typename Create>
Created CreateUnderFreshName(MakeName makeName, Create create, int existsError, int deniedError,
                             SaveResult& failure) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name;
        int error = 0;
        if (!makeName(name, error)) {
            failure = Failure("random name", error);
            return Created::Failed;
        }
        if (create(name, error))
            return Created::Yes;
        if (error == existsError)
            continue;
        failure = Failure("create temporary file", error);
        return error == deniedError ? Created::Denied : Created::Failed;
    }
    failure = Failure("create temporary file", existsError);
    return Created::Failed;
}

/// The end of a failed in-place rewrite: `restore` writes the old bytes back. When that works the copy
/// of the old bytes is no longer needed (`dropCopy`) and the save simply failed; otherwise the file is
/// damaged and the copy at `recoveryPath` is what is left of the old bytes.
template <typename Restore, typename DropCopy>
SaveResult AfterFailedRewrite(SaveResult failure, Restore restore, DropCopy dropCopy,
                              const std::string& recoveryPath) {
    if (!restore())
        return Damaged(failure, recoveryPath);
    dropCopy();
    return failure;
}

} // namespace nxCore::Platform::SaveShared
