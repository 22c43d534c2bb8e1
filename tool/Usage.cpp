// The usage text with the console's line ends.
#include "tool/Usage.h"

#include "core/process/Print.h"

using namespace nxCore;

String UsageForConsole() {
    String text;
    for (const char* character = UsageText; *character; ++character) {
        if (*character == '\n')
            text.Append(ConsoleLineEnd);
        else
            text.Append(*character);
    }
    return text;
}
