// The usage text as the program prints it: the words of tool/Usage.txt with the console's line ends.
#include "tool/Usage.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "core/process/Print.h"

TEST(UsageText, IsTheUsageFileWithTheConsolesLineEnds) {
    std::ifstream file(NX_USAGE_FILE, std::ios::binary);
    ASSERT_TRUE(file) << "no usage file at " << NX_USAGE_FILE;
    std::ostringstream words;
    words << file.rdbuf();
    std::string expected;
    for (char character : words.str())
        expected += character == '\n' ? std::string(nxCore::ConsoleLineEnd) : std::string(1, character);
    EXPECT_EQ(UsageForConsole().GetString(), expected);
}
