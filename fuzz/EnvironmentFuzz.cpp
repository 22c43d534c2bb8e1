// Fuzz target for ExpandEnvironment: arbitrary text (C text, so it ends at its first NUL) with references
// to a few variables this target sets, one of them long enough to outgrow the first guess of the room.
//
// Input: the text. The expansion must be what the rules of Platform::ExpandVariables give, written out
// here as a plain walk (a name between two percent signs is replaced by its value when the variable is set,
// otherwise the reference stays and scanning goes on after its closing percent sign; a percent sign
// without a closing one stays); the argument is never changed; and expanding the result again changes
// nothing when no value put in holds a percent sign of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/process/Path.h"
#include "fuzz/FuzzCheck.h"

namespace {

using nxCore::String;
using nxFuzz::Require;

const char* Value(const std::string& name) {
    // A name with "=" cannot be set, and getenv would match it against the start of another variable.
    if (name.empty() || name.find('=') != std::string::npos)
        return nullptr;
    return std::getenv(name.c_str());
}

std::string Expanded(const std::string& text, bool& percentInValue) {
    std::string expanded;
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find('%', position);
        const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            expanded += text.substr(position);
            break;
        }
        expanded += text.substr(position, open - position);
        const char* value = Value(text.substr(open + 1, close - open - 1));
        if (value) {
            expanded += value;
            percentInValue = percentInValue || std::string(value).find('%') != std::string::npos;
        } else {
            expanded += text.substr(open, close - open + 1);
        }
        position = close + 1;
    }
    return expanded;
}

std::string TextOf(const String& s) {
    Require(s.GetString()[s.GetLength()] == '\0', "the expansion is terminated");
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("WFM_A", "alpha", 1);
    setenv("WFM_EMPTY", "", 1);
    setenv("WFM_PERCENT", "%WFM_A%", 1);
    setenv("WFM_LONG", std::string(3000, 'L').c_str(), 1);
    unsetenv("WFM_UNSET");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const String argument(text.c_str());
    const char* block = argument.GetString();

    const String result = nxCore::ExpandEnvironment(argument);
    Require(argument.GetString() == block && text == argument.GetString(), "the argument is never changed");
    bool percentInValue = false;
    const std::string expected = Expanded(text, percentInValue);
    Require(TextOf(result) == expected, "references to set variables are replaced, all other text kept");

    if (!percentInValue)
        Require(TextOf(nxCore::ExpandEnvironment(result)) == expected, "a second expansion changes nothing");
    return 0;
}
