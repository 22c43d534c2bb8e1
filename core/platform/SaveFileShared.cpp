// The backend-independent parts of a safe replacement and the test hook both backends consult.
#include "core/platform/SaveFileShared.h"

#include <cstdio>
#include <cstring>

namespace nxCore::Platform {
namespace {

// One pointer for the whole process, read by AskHook and TellHook without a lock.
const SaveCallHook* Hook = nullptr;

} // namespace

void SetSaveCallHook(const SaveCallHook* hook) {
    Hook = hook;
}

namespace SaveShared {

// Status keeps its default, Failed, and RecoveryPath stays empty.
SaveResult Failure(const char* stage, int error) {
    SaveResult result;
    result.Stage = stage;
    result.SystemError = error;
    return result;
}

SaveResult Success() {
    SaveResult result;
    result.Status = SaveStatus::Ok;
    return result;
}

// Works on a copy of the failure, so Stage and SystemError still name the step that first went
// wrong.
SaveResult Damaged(SaveResult result, const std::string& recoveryPath) {
    result.Status = SaveStatus::Damaged;
    result.RecoveryPath = recoveryPath;
    return result;
}

bool ValidArguments(const char* path, const ByteRange* pieces, int count, int64_t& totalSize) {
    if (!path || !*path || count < 0 || (count > 0 && !pieces))
        return false;
    totalSize = 0;
    for (int i = 0; i < count; ++i) {
        // A null Data is accepted for a piece of size 0.
        if (pieces[i].Size < 0 || (pieces[i].Size > 0 && !pieces[i].Data))
            return false;
        totalSize += pieces[i].Size;
    }
    return true;
}

bool SameBytes(const std::vector<char>& bytes, const ByteRange* pieces, int count) {
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        size_t size = static_cast<size_t>(pieces[i].Size);
        // `offset` never passes bytes.size(), so the subtraction cannot wrap.
        if (bytes.size() - offset < size || std::memcmp(bytes.data() + offset, pieces[i].Data, size) != 0)
            return false;
        offset += size;
    }
    // Old content that merely starts with the pieces is not the same.
    return offset == bytes.size();
}

std::string OwnFileName(const std::string& lead, const std::string& base, const char* suffix,
                        const RandomBytes& random, size_t limit) {
    // Each snprintf's terminator is overwritten by the next pair of digits; the last lands in
    // hex[16].
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    // The 1 is the dot before the 16 digits. With lead ".", suffix ".tmp" and limit 255, fixed is
    // 22 and the base keeps up to 233 characters.
    size_t fixed = lead.size() + 1 + 16 + std::strlen(suffix);
    size_t room = fixed < limit ? limit - fixed : 1;
    return lead + base.substr(0, room) + "." + hex + suffix;
}

SaveCallFault AskHook(const SaveCallInfo& info) {
    // The default answer has Error 0 and WriteOnly -1, which changes nothing.
    return Hook && Hook->Before ? Hook->Before(Hook->Context, info) : SaveCallFault{};
}

void TellHook(const SaveCallInfo& info, bool succeeded, int error) {
    if (Hook && Hook->After)
        Hook->After(Hook->Context, info, succeeded, succeeded ? 0 : error);
}

} // namespace SaveShared
} // namespace nxCore::Platform
