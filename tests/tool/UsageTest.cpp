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
    const struct {
        int Line;
        const char* Text;
    } fixedLines[] = {
        {2, "Wayfindermark 1.0"},
        {4, "Usage:"},
        {5, "Wayfindermark [-f hostfilename]"},
        {7, "Wayfindermark reads a hosts file and automatically updates IP address entries that are "
            "specifically marked."},
        {9, "If any auto-IP addresses changed the hosts file is written back to disk. This will require "
            "administrative permissions in most cases!"},
        {11, "Lines that should be updated have to follow this format:"},
        {14, "For each line, the list of host names is evaluated in the given order. The first host to "
             "successfully resolve to an IP address is used as the new IP address for this line."},
        {16, "What is this good for?"},
        {17, "If you use servers that are reachable through differing names depending on your location, "
             "Wayfindermark is for you."},
        {20, "you might add an entry like this to your hosts file:"},
    };
    for (const auto& fixed : fixedLines)
        EXPECT_EQ(lines[fixed.Line - 1], fixed.Text) << "line " << fixed.Line;
#if defined(_WIN32)
    EXPECT_EQ(lines[7], "If no host file name is specified the Windows standard location is used.");
#else
    EXPECT_EQ(lines[7], "If no host file name is specified the standard location /etc/hosts is used.");
#endif
    EXPECT_EQ(lines[18].substr(lines[18].size() - 19), "In such a scenario ");
    EXPECT_EQ(lines[11].find("1.2.3.4 # Wayfindermark: "), 0u);
    EXPECT_EQ(lines[20].find("1.2.3.4 "), 0u);
    EXPECT_NE(lines[20].find(" # Wayfindermark: "), std::string::npos);
}
