// The platform's text services: length, case-insensitive order and locale-aware equality.
#include <gtest/gtest.h>

#include "core/platform/Text.h"

using namespace nxCore::Platform;

TEST(TextServices, LengthCountsBytesBeforeTheNulAndIsZeroForNull) {
    EXPECT_EQ(TextLength(nullptr), 0);
    EXPECT_EQ(TextLength(""), 0);
    EXPECT_EQ(TextLength("ab\0cd"), 2);
}

TEST(TextServices, CompareNoCaseIgnoresAsciiLetterCaseAndTreatsNullAsEmpty) {
    EXPECT_EQ(CompareNoCase("-H", "-h"), 0);
    EXPECT_EQ(CompareNoCase(nullptr, ""), 0);
    EXPECT_LT(CompareNoCase("", "a"), 0);
    EXPECT_GT(CompareNoCase("b", "A"), 0);
    EXPECT_LT(CompareNoCase("-f", "-fx"), 0);
}

TEST(TextServices, TextEqualIsCaseSensitiveAndLimitedToTheCount) {
    EXPECT_TRUE(TextEqual("Marker: x", "Marker: y", 7));
    EXPECT_FALSE(TextEqual("marker", "Marker", 6));
    EXPECT_TRUE(TextEqual("a", "b", 0));
}

// Where the two platforms differ. Windows follows the user's locale (here a Western code page, where 0xC4
// and 0xE4 are the capital and small A with diaeresis and 0xAD is the soft hyphen, which the locale's
// comparison ignores); POSIX compares bytes and folds ASCII letters only.
TEST(TextServices, NonAsciiTextFollowsTheLocaleOnWindowsAndTheBytesOnPosix) {
    const struct {
        const char* A;
        const char* B;
        int NoCaseSign;  // sign of CompareNoCase(A, B)
        bool EqualCased; // TextEqual(A, B, length of A)
    } rows[] = {
#ifdef _WIN32
        {"\xC4", "\xE4", 0, false},     // one letter in two cases: equal ignoring case only
        {"b", "\xE4", 1, false},        // the umlaut sorts with its base letter a, before b
        {"a\xAD", "\xAD\x61", 0, true}, // the soft hyphen does not count: both read "a"
#else
        {"\xC4", "\xE4", -1, false},      // distinct bytes, not ASCII letters
        {"b", "\xE4", -1, false},         // 0x62 is below 0xE4
        {"a\xAD", "\xAD\x61", -1, false}, // distinct bytes
#endif
        {"Marker", "marker", 0, false}, {"abc", "abc", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.A << " / " << row.B);
        const int order = CompareNoCase(row.A, row.B);
        EXPECT_EQ((order > 0) - (order < 0), row.NoCaseSign);
        EXPECT_EQ(TextEqual(row.A, row.B, TextLength(row.A)), row.EqualCased);
    }
}
