// POSIX process surroundings: /proc/self/exe, getenv-based expansion with the Windows rules, /etc.
#include "core/platform/Process.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/platform/Path.h"

namespace nxCore::Platform {

namespace {

constexpr char ConfigurationFolder[] = "/etc";

// The value of the variable `name`, or null when it is not set. A name with "=" cannot be set, and
// getenv would match it against the start of another variable's value.
const char* FindVariable(std::string_view name) {
    if (name.empty() || name.find('=') != std::string_view::npos)
        return nullptr;
    return std::getenv(std::string(name).c_str());
}

} // namespace

const char HostsFileInSystemFolder[] = "hosts";

const char* GetCommandText() {
    return nullptr;
}

int GetModulePath(char* path, char* fullPath) {
    const ssize_t length = readlink("/proc/self/exe", path, MaxPath);
    if (length <= 0 || length >= MaxPath) {
        path[0] = fullPath[0] = '\0';
        return 0;
    }
    path[length] = '\0';
    std::memcpy(fullPath, path, static_cast<size_t>(length) + 1);
    return static_cast<int>(std::strrchr(fullPath, '/') + 1 - fullPath);
}

int ExpandVariables(const char* text, char* buffer, int size) {
    std::string expanded;
    for (std::string_view rest = text ? text : ""; !rest.empty();) {
        const size_t open = rest.find('%');
        const size_t close = open == std::string_view::npos ? open : rest.find('%', open + 1);
        if (close == std::string_view::npos) {
            expanded.append(rest);
            break;
        }
        expanded.append(rest.substr(0, open));
        const char* value = FindVariable(rest.substr(open + 1, close - open - 1));
        expanded.append(value ? std::string_view(value) : rest.substr(open, close - open + 1));
        rest.remove_prefix(close + 1);
    }
    if (expanded.size() >= static_cast<size_t>(INT_MAX))
        return 0;
    if (size > 0) {
        const size_t copied = std::min(expanded.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, expanded.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<int>(expanded.size()) + 1;
}

void GetSystemFolder(char* buffer) {
    GetFallbackSystemFolder(buffer);
}

void GetFallbackSystemFolder(char* buffer) {
    std::memcpy(buffer, ConfigurationFolder, sizeof ConfigurationFolder);
}

} // namespace nxCore::Platform
