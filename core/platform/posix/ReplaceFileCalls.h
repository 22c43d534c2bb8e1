// The gated system calls of the POSIX save that its flow and its metadata copy share.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform::detail::Posix {

/// The descriptor of an open handle.
int Descriptor(const SaveHandle& file);

/// openat(folder, name, flags | O_CLOEXEC, mode) into `file`, which takes `shown` (the name, when null) as
/// its name; the gate sees `shown` too.
bool OpenAt(SaveHandle& file, int folder, const std::string& name, int flags, mode_t mode = 0,
            const char* shown = nullptr);
/// realpath: `path` with every link on the way followed.
bool ResolvePath(const std::string& path, std::string& resolved);
/// fstatat without following a last link; the gate sees `shown` (the name, when null).
bool StatAt(int folder, const std::string& name, struct stat& status, const char* shown = nullptr);
bool Stat(const SaveHandle& file, struct stat& status);
/// faccessat for writing, with the effective ids.
bool CheckWriteAccess(int folder, const std::string& name);
bool ChangeOwner(const SaveHandle& file, uid_t owner, gid_t group);
bool ChangeMode(const SaveHandle& file, mode_t mode);
/// flistxattr and fgetxattr: the size, or -1 with errno set.
ssize_t ListAttributes(const SaveHandle& file, char* names, size_t size);
ssize_t GetAttribute(const SaveHandle& file, const char* name, void* value, size_t size);
bool SetAttribute(const SaveHandle& file, const char* name, const void* value, size_t size);
/// What a rename inside a folder does with a file that has the destination's name.
enum class RenameRule {
    Replace,      ///< replaces it (renameat)
    NeverReplace, ///< fails instead (renameat2 RENAME_NOREPLACE, or renameat where the system lacks it)
    Exchange,     ///< swaps the two names (renameat2 RENAME_EXCHANGE; fails where the system lacks it)
};
/// The gate sees `shownFrom` and `shownTo` (the names, when null).
bool RenameAt(int folder, const std::string& from, const std::string& to, RenameRule rule,
              const char* shownFrom = nullptr, const char* shownTo = nullptr);

/// The open folder a file of ours is in: the target's, or the folder of ours in the temporary folder.
int FolderFor(const Target& target, const OwnName& own);
/// A file of ours as the gate shows it: its name beside the target, its full path in the temporary folder.
std::string ShownAs(const Target& target, const OwnName& own);

/// The identity and permissions of a status.
FileAttributes AttributesOf(const struct stat& status);

} // namespace nxCore::Platform::detail::Posix
