// The option values of the command line.
#include "tool/Options.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool ParseProbeSeconds(const char* text, int& milliseconds) {
    if (!text || !IsDigit(*text))
        return false;
    long long value = 0;
    const char* c = text;
    // The whole seconds; a run of digits long enough to pass a minute is refused before it can overflow.
    for (; IsDigit(*c); ++c) {
        value = value * 10 + (*c - '0');
        if (value > MaxProbeMilliseconds / 1000)
            return false;
    }
    value *= 1000;
    if (*c == '.') {
        ++c;
        int scale = 100;
        for (; IsDigit(*c) && scale > 0; ++c, scale /= 10)
            value += (*c - '0') * scale;
    }
    if (*c != '\0' || value <= 0 || value > MaxProbeMilliseconds)
        return false;
    milliseconds = static_cast<int>(value);
    return true;
}
