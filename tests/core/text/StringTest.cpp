// String: storage, sharing and copy on write, the length cache, GetBuffer and Format.
#include "core/text/String.h"

#include <gtest/gtest.h>

using nxCore::String;

TEST(String, CopiesShareUntilTheFirstWrite) {
    String original("shared");
    String copy(original);
    EXPECT_EQ(original.GetReferenceCount(), 2);
    copy.Append('!');
    EXPECT_STREQ(original.GetString(), "shared");
    EXPECT_STREQ(copy.GetString(), "shared!");
    EXPECT_EQ(original.GetReferenceCount(), 1);
    EXPECT_EQ(copy.GetReferenceCount(), 1);
}
