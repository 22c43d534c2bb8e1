// The usage text: its line structure and the lines that must stay word for word.
#include "tool/Usage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(UsageText, HasItsTwentyTwoCrLfLinesAndNoPercentSign) {
    const std::string text = UsageText;
    EXPECT_EQ(text.find('%'), std::string::npos);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");

    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 22u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    for (int empty : {1, 3, 6, 10, 13, 15})
        EXPECT_EQ(lines[empty - 1], "") << "line " << empty;
    EXPECT_EQ(lines[1], "Wayfindermark 1.0");
    EXPECT_EQ(lines[4], "Wayfindermark [-f hostfilename]");
#if defined(_WIN32)
    EXPECT_EQ(lines[7], "If no host file name is specified the Windows standard location is used.");
#else
    EXPECT_EQ(lines[7], "If no host file name is specified the standard location /etc/hosts is used.");
#endif
    EXPECT_EQ(lines[10], "Lines that should be updated have to follow this format:");
    EXPECT_EQ(lines[19], "you might add an entry like this to your hosts file:");
    EXPECT_EQ(lines[18].substr(lines[18].size() - 19), "In such a scenario ");
    EXPECT_EQ(lines[11].find("1.2.3.4 # Wayfindermark: "), 0u);
    EXPECT_EQ(lines[20].find("1.2.3.4 "), 0u);
    EXPECT_NE(lines[20].find(" # Wayfindermark: "), std::string::npos);
}
