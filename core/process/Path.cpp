// ExpandEnvironment, CombinePath, GetSystemFolder and GetHostsFilePath over the platform's path and
// environment services.
#include "core/process/Path.h"

#include <climits>

#include "core/platform/Path.h"
#include "core/platform/Process.h"

namespace nxCore {

namespace {

String WithBackslashes(const String& path) {
    String copy = path;
    copy.Replace('/', '\\'); // writes through the copy's own storage; `path` keeps its text
    return copy;
}

} // namespace

String ExpandEnvironment(const String& text) {
    // Twice the text is enough for most expansions; otherwise the first call says how much is needed. For a
    // text whose doubled length does not fit in an int, the first try is its own length.
    const int length = text.GetLength();
    const int guess = length <= INT_MAX / 2 ? 2 * length : length + 1;
    String expanded;
    char* buffer = expanded.GetBuffer(guess);
    if (!buffer)
        return text;
    buffer[0] = '\0';
    const int needed = Platform::ExpandVariables(text.GetString(), buffer, guess);
    if (needed <= 0)
        return text;
    // Some systems need one byte beyond the size they report, so a report of exactly the guess is
    // retried with room to spare as well.
    if (needed >= guess) {
        buffer[0] = '\0';
        buffer = expanded.GetBuffer(needed + 1);
        if (!buffer || Platform::ExpandVariables(text.GetString(), buffer, needed + 1) <= 0)
            return text;
    }
    return expanded;
}

String CombinePath(const String& directory, const String& relative) {
    const String backslashDirectory = WithBackslashes(directory);
    const String backslashRelative = WithBackslashes(relative);
    // JoinPath already puts the joined path in canonical form.
    String combined;
    char* buffer = combined.GetBuffer(Platform::MaxPath);
    if (!buffer || !Platform::JoinPath(backslashDirectory.GetString(), backslashRelative.GetString(), buffer))
        return String();
    combined.Replace('\\', '/');
    return combined;
}

String GetSystemFolder() {
    String folder;
    char* buffer = folder.GetBuffer(Platform::SystemFolderSize);
    if (buffer)
        Platform::GetSystemFolder(buffer);
    return folder;
}

String GetHostsFilePath() {
    const String folder = GetSystemFolder();
    // The system folder is absolute, in canonical form and without a separator at its end: joined with one
    // it gives what CombinePath gives, without the path rules (on Windows a library of the shell, loaded
    // for this alone, at a cost that every run of the tool would pay). An empty one (no memory) has none.
    if (folder.GetLength() == 0)
        return CombinePath(folder, Platform::HostsFileInSystemFolder);
    String path = Concat(folder, Concat("/", Platform::HostsFileInSystemFolder));
    path.Replace('\\', '/');
    return path;
}

} // namespace nxCore
