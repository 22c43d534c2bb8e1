// The values options take on the command line.
#include "tool/Options.h"

#include <gtest/gtest.h>

// Runs a table of texts through ParseProbeSeconds, which takes plain decimal seconds from 0.001 to
// 60 and reports them in milliseconds, refusing signs, blanks, units and exponents.
TEST(ParseProbeSeconds, ReadsSecondsToTheMillisecondWithinAMinute) {
    const struct {
        const char* Text;
        int Milliseconds; ///< 0: refused
    } rows[] = {
        {"1", 1000},   {"0.25", 250},
        {"2.5", 2500}, {"0.001", 1},
        {"60", 60000}, {"60.000", 60000},
        {"007", 7000}, {"1.", 1000},
        {"0", 0},      {"0.0", 0},
        {"0.0004", 0}, {"60.001", 0},
        {"61", 0},     {"99999999999999999999", 0},
        {"", 0},       {".5", 0},
        {"-1", 0},     {"+1", 0},
        {"1e3", 0},    {"1,5", 0},
        {" 1", 0},     {"1 ", 0},
        {"1s", 0},     {"0x10", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Text);
        // No row expects -7, so a refused text that still wrote its out value, even a 0, would
        // show up here.
        int milliseconds = -7;
        EXPECT_EQ(ParseProbeSeconds(row.Text, milliseconds), row.Milliseconds > 0);
        EXPECT_EQ(milliseconds, row.Milliseconds > 0 ? row.Milliseconds : -7);
    }
    int milliseconds = -7;
    EXPECT_FALSE(ParseProbeSeconds(nullptr, milliseconds));
}
