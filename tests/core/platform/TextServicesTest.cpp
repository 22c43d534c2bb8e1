// The platform's text services: length, case-insensitive order and locale-aware equality.
#include "core/platform/Text.h"

#include <gtest/gtest.h>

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
