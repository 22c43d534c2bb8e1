// The update pass over real files in a temporary folder, with numeric candidates only.
#include "tool/HostsUpdate.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/LineScanner.h"
#include "core/io/WholeFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RefusingBuffer.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Only "up" resolves (to 192.0.2.1): no name reaches a real resolver.
bool ScriptedResolve(const char* name, SocketAddress& address) {
    const bool up = std::string(name) == "up";
    const uint8_t bytes[4] = {192, 0, 2, static_cast<uint8_t>(up ? 1 : 0)};
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(&address.Address, up ? bytes : loopback, 4);
    return up;
}

// What the pass must write: the lines as SplitLines gives them, rewritten, each followed by CR LF.
std::string Expected(const std::string& text) {
    Buffer buffer;
    buffer.Append(text.data(), static_cast<int>(text.size()));
    StringArray lines;
    SplitLines(lines, buffer);
    std::string joined;
    for (const String& line : lines)
        joined.append(RewriteAliasLine(line, ScriptedResolve).GetString()).append("\r\n");
    return joined;
}

class HostsUpdateTest : public ::testing::Test {
protected:
    void Write(const std::string& bytes) const { WriteWholeFile(Path, bytes); }
    std::string Read() const { return ReadWholeFile(Path); }

    TempFolder Folder;
    std::string Path = Folder.Path("hosts");
};

} // namespace

TEST_F(HostsUpdateTest, WritesTheFileOnlyWhenTheRebuiltBytesDiffer) {
    const struct {
        const char* Name;
        std::string Before;
        HostsUpdate Outcome;
        std::string After;
    } rows[] = {
        {"empty file", "", HostsUpdate::Unchanged, ""},
        {"current CR LF file", "127.0.0.1 localhost\r\n192.0.2.7 nas # Wayfindermark: 192.0.2.7\r\n",
         HostsUpdate::Unchanged, "127.0.0.1 localhost\r\n192.0.2.7 nas # Wayfindermark: 192.0.2.7\r\n"},
        {"address changes", "# managed\r\n10.0.0.1 nas # Wayfindermark: 192.0.2.7:445 10.0.0.1\r\n",
         HostsUpdate::Updated, "# managed\r\n192.0.2.7 nas # Wayfindermark: 192.0.2.7:445 10.0.0.1\r\n"},
        {"LF line ends", "a\nb\n", HostsUpdate::Updated, "a\r\nb\r\n"},
        {"no final line end", "a\r\nb", HostsUpdate::Updated, "a\r\nb\r\n"},
        {"NUL byte", std::string("a\r\n\0b\r\n", 6), HostsUpdate::NotText, std::string("a\r\n\0b\r\n", 6)},
        {"UTF-16 text", std::string("\xFF\xFEh\0o\0s\0t\0", 10), HostsUpdate::NotText,
         std::string("\xFF\xFEh\0o\0s\0t\0", 10)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Write(row.Before);
        Buffer loaded, rebuilt;
        EXPECT_EQ(UpdateHostsFile(String(Path.c_str()), loaded, rebuilt), row.Outcome);
        EXPECT_EQ(Read(), row.After);
    }
}

TEST_F(HostsUpdateTest, AMissingFileIsUnreadable) {
    Buffer loaded, rebuilt;
    EXPECT_EQ(UpdateHostsFile(String(Path.c_str()), loaded, rebuilt), HostsUpdate::Unreadable);
    EXPECT_EQ(UpdateHostsFile(String(), loaded, rebuilt), HostsUpdate::Unreadable);
    EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(HostsUpdateTest, ARebuildThatCannotCompleteWritesNothing) {
    const std::string before = "10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n";
    Write(before);
    Buffer loaded;
    RefusingBuffer rebuilt;
    EXPECT_EQ(UpdateHostsFile(String(Path.c_str()), loaded, rebuilt), HostsUpdate::Unwritable);
    EXPECT_EQ(Read(), before);
}

TEST_F(HostsUpdateTest, RebuildsWhatSplittingRewritingAndJoiningGive) {
    // Line ends of every kind, marked lines, and lines across the 8192-byte block boundary.
    const std::string marked = "10.0.0.1 a # Wayfindermark: down up";
    std::vector<std::string> texts = {
        "\r\n",
        "\n",
        "\r",
        "\r\r\n",
        "\n\r",
        "a\rb\r\n",
        "a\r\rb",
        "#\r\n#",
        marked,
        marked + "\r",
        marked + "\n" + marked,
        "# x\r\n192.0.2.1 a # Wayfindermark: up\r\n",
        std::string(8190, 'x') + "\r\n" + marked + "\r\n",
        std::string(8191, 'x') + "\r\n" + marked + "\r\n",
        std::string(8180, 'x') + "\r\n" + marked + "\r\n",
        std::string(8180, 'x') + "\r\n192.0.2.1 a # Wayfindermark: up\r\n" + std::string(9000, '#') + "\r\n",
        std::string(20000, 'x') + "\r" + std::string(20000, 'y') + "\r\n",
    };
    // And random mixtures of those pieces.
    std::mt19937 random(7);
    const char* pieces[] = {"\r", "\n", "\r\n", "#", " ", "\t", "x", "Wayfindermark:", " up", " down", ","};
    for (int i = 0; i < 150; ++i) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int j = 0; j < count; ++j)
            text += pieces[random() % std::size(pieces)];
        texts.push_back(text);
    }

    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text.size() > 200 ? text.substr(0, 200) : text));
        Write(text);
        const std::string expected = Expected(text);
        Buffer loaded, rebuilt;
        const HostsUpdate outcome = UpdateHostsFile(String(Path.c_str()), loaded, rebuilt, ScriptedResolve);
        EXPECT_EQ(outcome, expected == text ? HostsUpdate::Unchanged : HostsUpdate::Updated);
        EXPECT_EQ(Read(), expected);
    }
}

namespace {

// The sample that `make demo` runs on must never need a name server.
bool NumericOnlyResolve(const char* name, SocketAddress& address) {
    const std::string host = std::string(name).substr(0, std::string(name).find(':'));
    EXPECT_NE(Platform::ParseIPv4(host.c_str()), Platform::InvalidIPv4)
        << "the sample asks a resolver for " << name;
    return ResolveHost(host.c_str(), address);
}

} // namespace

TEST_F(HostsUpdateTest, TheSampleHostsFileHasOnlyNumericCandidatesAndSettlesAfterOneRun) {
    std::filesystem::copy_file(NX_EXAMPLE_HOSTS, Path);
    Buffer loaded, rebuilt;
    EXPECT_EQ(UpdateHostsFile(String(Path.c_str()), loaded, rebuilt, NumericOnlyResolve),
              HostsUpdate::Updated);
    EXPECT_EQ(UpdateHostsFile(String(Path.c_str()), loaded, rebuilt, NumericOnlyResolve),
              HostsUpdate::Unchanged);
}
