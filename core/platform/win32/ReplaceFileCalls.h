// The gated system calls of the Win32 save that its flow needs beyond the steps of the seam.
#pragma once

#include "core/platform/win32/Windows.h"

#include <string>

#include "core/platform/detail/ReplaceFileSteps.h"

namespace nxCore::Platform::detail::Win32 {

HANDLE HandleOf(const SaveHandle& file);

/// CreateFileA into `file`, which takes `path` as its name.
bool Open(SaveHandle& file, const std::string& path, DWORD access, DWORD share, DWORD disposition,
          DWORD flags = FILE_ATTRIBUTE_NORMAL, SECURITY_ATTRIBUTES* security = nullptr);
bool FileInformation(const SaveHandle& file, BY_HANDLE_FILE_INFORMATION& info);
/// The final path of an open file, without the \\?\ prefix while it fits the ANSI functions' MAX_PATH.
bool FinalPath(const SaveHandle& file, std::string& path);
/// MoveFileExA with write-through and `flags` (without MOVEFILE_REPLACE_EXISTING never over an existing
/// file).
bool Move(const std::string& from, const std::string& to, DWORD flags);
/// ReplaceFileA(target, replacement, backup) with no flags.
bool Replace(const std::string& target, const std::string& replacement, const std::string& backup);

/// The identity and read-only attribute of a file.
FileAttributes AttributesOf(const BY_HANDLE_FILE_INFORMATION& info);

} // namespace nxCore::Platform::detail::Win32
