// The update pass over real files in a temporary folder, with scripted resolvers only.
#include "tool/HostsUpdate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/io/LineScanner.h"
#include "core/io/WholeFile.h"
#include "tests/support/Addresses.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RefusingBuffer.h"
#include "tests/support/TempFolder.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Only "up" resolves (to 192.0.2.1), and "quiet" gets no answer: no name reaches a real resolver.
Resolution ScriptedResolve(const char* name, SocketAddress& address) {
    const bool up = std::string(name) == "up";
    address.Address = up ? Address(192, 0, 2, 1) : Address(127, 0, 0, 1);
    return up                             ? Resolution::Found
           : std::string(name) == "quiet" ? Resolution::NoAnswer
                                          : Resolution::NoSuchName;
}

// The bytes of `text` as the pass must write them: every line as SplitLines splits it, rewritten on its
// own, with the platform's line end (Windows: CR LF after every line; POSIX: the line's own, none after a
// last line without one). A byte-order mark that begins the text is no part of the first line.
std::string Expected(const std::string& text) {
    std::string rebuilt;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const bool crLf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
        const size_t next = end == text.size() ? end : end + (crLf ? 2 : 1);
        const size_t mark = start == 0 && text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
        const String line(text.substr(start + mark, end - start - mark).c_str());
        rebuilt += text.substr(start, mark) + RewriteAliasLine(line, ScriptedResolve).GetString();
        rebuilt += TextFileLineEnd ? std::string(TextFileLineEnd) : text.substr(end, next - end);
        start = next;
    }
    return rebuilt;
}

// IPv6 lines take literals only: no name reaches a real resolver.
Resolution LiteralsOnly6(const char* name, IPv6Address& address) {
    if (!IsIPv6Literal(name)) {
        std::memset(&address, 0, sizeof address);
        address.Bytes[15] = 1;
        return Resolution::NoSuchName;
    }
    return ResolveHost6(name, address);
}

UpdateOptions With(HostResolver resolve, int inFlight = MaxLookupsInFlight) {
    UpdateOptions options;
    options.Resolve = resolve;
    options.Resolve6 = LiteralsOnly6;
    options.LookupsInFlight = inFlight;
    options.NumberLines = true;
    return options;
}

class HostsUpdateTest : public ::testing::Test {
protected:
    void Write(const std::string& bytes) const { WriteWholeFile(Path, bytes); }
    std::string Read() const { return ReadWholeFile(Path); }
    HostsUpdate Update(const UpdateOptions& options = With(ResolveHost)) {
        Buffer loaded, rebuilt;
        Last.emplace(UpdateHostsFile(String(Path.c_str()), options, loaded, rebuilt));
        return Last->Outcome;
    }
    // What the last Update changed or would change.
    const TextChanges& Changes() const { return Last->Changes; }

    TempFolder Folder;
    std::string Path = Folder.Path("hosts");
    std::optional<UpdateResult> Last;
};

} // namespace

TEST_F(HostsUpdateTest, WritesTheFileOnlyWhenTheRebuiltBytesDiffer) {
    using namespace std::string_literals;
    const bool crLfEverywhere = TextFileLineEnd != nullptr;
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
        {"LF line ends", "a\nb\n", crLfEverywhere ? HostsUpdate::Updated : HostsUpdate::Unchanged,
         crLfEverywhere ? "a\r\nb\r\n" : "a\nb\n"},
        {"no final line end", "a\r\nb", crLfEverywhere ? HostsUpdate::Updated : HostsUpdate::Unchanged,
         crLfEverywhere ? "a\r\nb\r\n" : "a\r\nb"},
        {"NUL byte", std::string("a\r\n\0b\r\n", 6), HostsUpdate::NotText, std::string("a\r\n\0b\r\n", 6)},
        {"UTF-16 text", std::string("\xFF\xFEh\0o\0s\0t\0", 10), HostsUpdate::NotText,
         std::string("\xFF\xFEh\0o\0s\0t\0", 10)},
        // The marked line would change, so only the NUL keeps the file as it is, wherever it stands.
        {"NUL before a marked line", "a\0b\r\n10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n"s,
         HostsUpdate::NotText, "a\0b\r\n10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n"s},
        {"NUL in a marked line's comment", "10.0.0.1 nas # Wayfindermark: 192.0.2.7 \0\r\n"s,
         HostsUpdate::NotText, "10.0.0.1 nas # Wayfindermark: 192.0.2.7 \0\r\n"s},
        {"NUL in another comment", "#\0\r\n10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n"s,
         HostsUpdate::NotText, "#\0\r\n10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n"s},
        {"NUL as the last byte", "10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n\0"s, HostsUpdate::NotText,
         "10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n\0"s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Write(row.Before);
        EXPECT_EQ(Update(), row.Outcome);
        EXPECT_EQ(Read(), row.After);
    }
}

// A marked line whose candidates got no answer stays as it is, and the pass says so with its number; the
// file is written only for the lines that did change.
TEST_F(HostsUpdateTest, LinesWithoutAnAnswerAreKeptAndReported) {
    const std::string before = "127.0.0.1 localhost\r\n"
                               "192.0.2.10 nas # Wayfindermark: down quiet\r\n"
                               "10.0.0.1 box # Wayfindermark: quiet up\r\n"
                               "10.0.0.2 gone # Wayfindermark: down\r\n";
    Write(before);
    EXPECT_EQ(Update(With(ScriptedResolve)), HostsUpdate::Updated);
    EXPECT_EQ(Read(), "127.0.0.1 localhost\r\n"
                      "192.0.2.10 nas # Wayfindermark: down quiet\r\n"
                      "192.0.2.1 box # Wayfindermark: quiet up\r\n"
                      "127.0.0.1 gone # Wayfindermark: down\r\n");
    ASSERT_EQ(Changes().Kept.GetSize(), 1);
    EXPECT_EQ(Changes().Kept.GetAt(0).Number, 2);
    EXPECT_STREQ(Changes().Kept.GetAt(0).Field.GetString(), "192.0.2.10");
    EXPECT_STREQ(Changes().Kept.GetAt(0).Unanswered.GetString(), "quiet");
    EXPECT_EQ(Changes().Lines.GetSize(), 2);

    // With nothing else to change, the file is left alone and the kept line is still reported.
    EXPECT_EQ(Update(With(ScriptedResolve)), HostsUpdate::Unchanged);
    EXPECT_EQ(Changes().Kept.GetSize(), 1);
    EXPECT_EQ(Changes().Lines.GetSize(), 0);
}

TEST_F(HostsUpdateTest, AMissingFileIsUnreadable) {
    EXPECT_EQ(Update(), HostsUpdate::Unreadable);
    Buffer loaded, rebuilt;
    EXPECT_EQ(UpdateHostsFile(String(), With(ScriptedResolve), loaded, rebuilt).Outcome,
              HostsUpdate::Unreadable);
    EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(HostsUpdateTest, ARebuildThatCannotCompleteWritesNothing) {
    const std::string before = "10.0.0.1 nas # Wayfindermark: 192.0.2.7\r\n";
    Write(before);
    Buffer loaded;
    RefusingBuffer rebuilt;
    EXPECT_EQ(UpdateHostsFile(String(Path.c_str()), With(ScriptedResolve), loaded, rebuilt).Outcome,
              HostsUpdate::Unwritable);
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
        "\xEF\xBB\xBF" + marked + "\n",
        "\xEF\xBB\xBF"
        "127.0.0.1 localhost\n" +
            marked,
        "\xEF\xBB\xBF",
        "# x\r\n192.0.2.1 a # Wayfindermark: up\r\n",
        "#" + marked + "\n  # " + marked + "\n  " + marked,
        std::string(8190, 'x') + "\r\n" + marked + "\r\n",
        std::string(8191, 'x') + "\r\n" + marked + "\r\n",
        std::string(8180, 'x') + "\r\n" + marked + "\r\n",
        std::string(8180, 'x') + "\r\n192.0.2.1 a # Wayfindermark: up\r\n" + std::string(9000, '#') + "\r\n",
        std::string(8185, 'x') + " # Wayfindermark: up\n",
        std::string(20000, 'x') + "\r" + std::string(20000, 'y') + "\r\n",
    };
    // And random mixtures of those pieces.
    std::mt19937 random(7);
    const char* pieces[] = {"\r", "\n", "\r\n", "#", " ", "\t", "x", "Wayfindermark:", " up", " down", ","};
    for (int i = 0; i < 300; ++i) {
        std::string text = i % 10 == 0 ? "\xEF\xBB\xBF" : "";
        const int count = static_cast<int>(random() % 40);
        for (int j = 0; j < count; ++j)
            text += pieces[random() % std::size(pieces)];
        texts.push_back(text);
    }

    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text.size() > 200 ? text.substr(0, 200) : text));
        Write(text);
        const std::string expected = Expected(text);
        EXPECT_EQ(Update(With(ScriptedResolve)),
                  expected == text ? HostsUpdate::Unchanged : HostsUpdate::Updated);
        EXPECT_EQ(Read(), expected);
    }
}

TEST_F(HostsUpdateTest, ADryRunLooksEverythingUpAndWritesNothing) {
    const std::string before = "127.0.0.1 localhost\n10.0.0.1 a # Wayfindermark: down up\n";
    Write(before);
    UpdateOptions options = With(ScriptedResolve);
    options.DryRun = true;
    EXPECT_EQ(Update(options), HostsUpdate::WouldUpdate);
    EXPECT_EQ(Read(), before);
    ASSERT_EQ(Changes().Lines.GetSize(), 1);
    EXPECT_STREQ(Changes().Lines.GetAt(0).NewAddress.GetString(), "192.0.2.1");

    Write("192.0.2.1 a # Wayfindermark: down up\r\n");
    EXPECT_EQ(Update(options), HostsUpdate::Unchanged);
}

TEST_F(HostsUpdateTest, RecordsEveryChangedMarkedLineWithItsNumberOldFieldAndSource) {
    // Line 1 needs no change; lines are counted across CR, LF and CR LF line ends, and a byte-order mark.
    Write("\xEF\xBB\xBF"
          "192.0.2.1 same # Wayfindermark: up\r"
          "# comment\n"
          "10.0.0.1 resolved # Wayfindermark: down up\r\n"
          "\r"
          "10.0.0.2 fallback # Wayfindermark: down\n"
          "  10.0.0.3 front # Wayfindermark:\n"
          "10.0.0.4#glued # Wayfindermark: up");
    EXPECT_EQ(Update(With(ScriptedResolve)), HostsUpdate::Updated);
    const struct {
        int Number;
        const char* OldField;
        const char* NewAddress;
        const char* Candidate;
        bool HadCandidates;
    } expected[] = {
        {3, "10.0.0.1", "192.0.2.1", "up", true},
        {5, "10.0.0.2", "127.0.0.1", "", true},
        {6, "", "0.0.0.0", "", false},
        {7, "10.0.0.4", "192.0.2.1", "up", true},
    };
    ASSERT_EQ(Changes().Lines.GetSize(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < Changes().Lines.GetSize(); ++i) {
        SCOPED_TRACE(i);
        const LineChange& change = Changes().Lines.GetAt(i);
        EXPECT_EQ(change.Number, expected[i].Number);
        EXPECT_STREQ(change.OldField.GetString(), expected[i].OldField);
        EXPECT_STREQ(change.NewAddress.GetString(), expected[i].NewAddress);
        EXPECT_STREQ(change.Candidate.GetString(), expected[i].Candidate);
        EXPECT_EQ(change.HadCandidates, expected[i].HadCandidates);
    }
    // The text has lines that do not end in CR LF.
    EXPECT_EQ(Changes().LineEnds, TextFileLineEnd != nullptr);
}

namespace {

// Another writer that changes the file while the lookups run, as an editor or an installer might: it
// replaces the file with the next of its versions at the first lookup of each pass.
std::string WriterPath;
std::vector<std::string> WriterVersions;
int Passes = 0;

Resolution ResolveWhileAnotherWriterSaves(const char* name, SocketAddress& address) {
    if (std::string(name) == "first") {
        if (Passes < static_cast<int>(WriterVersions.size()))
            WriteWholeFile(WriterPath, WriterVersions[Passes]);
        ++Passes;
    }
    return ScriptedResolve(name, address);
}

} // namespace

TEST_F(HostsUpdateTest, AWriterThatOvertakesThePassDuringItsLookupsIsKeptAndThePassRunsAgain) {
    const std::string marked = "10.0.0.1 a # Wayfindermark: first up\r\n";
    const struct {
        const char* Name;
        std::vector<std::string> Versions; // what the other writer saves in passes 1, 2, ...
        HostsUpdate Outcome;
        int Passes;
        std::string After;
    } rows[] = {
        {"a line appended",
         {marked + "10.9.9.9 vpn\r\n"},
         HostsUpdate::Updated,
         2,
         Expected(marked + "10.9.9.9 vpn\r\n")},
        {"rewritten with the address already right",
         {"192.0.2.1 a # Wayfindermark: first up\r\n"},
         HostsUpdate::Unchanged,
         2,
         "192.0.2.1 a # Wayfindermark: first up\r\n"},
        {"overtakes every pass",
         {marked + "#1\r\n", marked + "#2\r\n", marked + "#3\r\n", marked + "#4\r\n"},
         HostsUpdate::Unwritable,
         1 + MaxRepeatedPasses,
         marked + "#4\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Write(marked);
        WriterPath = Path;
        WriterVersions = row.Versions;
        Passes = 0;
        EXPECT_EQ(Update(With(ResolveWhileAnotherWriterSaves)), row.Outcome);
        EXPECT_EQ(Passes, row.Passes) << "each pass looks its candidates up again";
        EXPECT_EQ(Read(), row.After);
    }
}

namespace {

// A resolver that sleeps a little for each name, so that lines finish out of order, and records which
// names each line asked for. Names look like "<line>-<candidate>"; those ending in "-up" resolve.
std::mutex LookupsGuard;
std::vector<std::vector<std::string>> LookupsOfLine;
std::atomic<int> InFlight{0};
std::atomic<int> MostInFlight{0};

Resolution SlowResolve(const char* name, SocketAddress& address) {
    const int now = ++InFlight;
    for (int most = MostInFlight.load(); now > most && !MostInFlight.compare_exchange_weak(most, now);) {
    }
    const std::string text(name);
    const int line = std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds((line * 7) % 5));
    {
        std::lock_guard<std::mutex> hold(LookupsGuard);
        LookupsOfLine[static_cast<size_t>(line)].push_back(text);
    }
    --InFlight;
    const bool up = text.size() > 3 && text.compare(text.size() - 3, 3, "-up") == 0;
    address.Address = up ? Address(10, 20, static_cast<uint8_t>(line), 1) : Address(127, 0, 0, 1);
    return up ? Resolution::Found : Resolution::NoSuchName;
}

} // namespace

TEST_F(HostsUpdateTest, LinesLookedUpTogetherGiveTheBytesOfALineByLinePass) {
    constexpr int Lines = 40;
    std::string text = "127.0.0.1 localhost\n";
    for (int line = 0; line < Lines; ++line) {
        text += "192.0.2.1 host" + std::to_string(line) + " # Wayfindermark:";
        // Line n tries n % 4 names that do not resolve, then one that does, then one never looked up.
        for (int miss = 0; miss < line % 4; ++miss)
            text += " " + std::to_string(line) + "-down" + std::to_string(miss);
        text += " " + std::to_string(line) + "-up " + std::to_string(line) + "-never\n";
    }
    std::string written[2];
    for (int inFlight : {1, MaxLookupsInFlight}) {
        SCOPED_TRACE(inFlight);
        Write(text);
        LookupsOfLine.assign(Lines, {});
        MostInFlight = 0;
        EXPECT_EQ(Update(With(SlowResolve, inFlight)), HostsUpdate::Updated);
        written[inFlight == 1] = Read();
        EXPECT_LE(MostInFlight.load(), inFlight);
        for (int line = 0; line < Lines; ++line) {
            std::vector<std::string> expected;
            for (int miss = 0; miss < line % 4; ++miss)
                expected.push_back(std::to_string(line) + "-down" + std::to_string(miss));
            expected.push_back(std::to_string(line) + "-up");
            EXPECT_EQ(LookupsOfLine[static_cast<size_t>(line)], expected) << "line " << line;
        }
    }
    EXPECT_GT(MostInFlight.load(), 1) << "the lines were looked up one after the other";
    EXPECT_EQ(written[0], written[1]);
}

namespace {

// Records the threads that resolve, each call after a pause that lets other threads take the other lines.
// A name resolves to 10.0.0.9 without a lookup.
std::set<std::thread::id> ResolvingThreads;

Resolution ThreadRecordingResolve(const char* name, SocketAddress& address) {
    {
        std::lock_guard<std::mutex> hold(LookupsGuard);
        ResolvingThreads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ParseIPv4(name) != InvalidIPv4)
        return ResolveHost(name, address);
    address.Address = Address(10, 0, 0, 9);
    return Resolution::Found;
}

} // namespace

// Only the lines that ask the resolver for a name are spread over threads: numeric candidates, a literal of
// the other family and an empty list are decided on the calling thread.
TEST_F(HostsUpdateTest, LinesThatAskNoResolverStartNoThread) {
    const struct {
        const char* Name;
        const char* Candidates;
        bool Spread;
    } rows[] = {
        {"numeric candidates", "192.0.2.1 x 192.0.2.2", false},
        {"an IPv6 literal, then numeric", "fd00::1 192.0.2.3", false},
        {"no candidates", "", false},
        {"a name first", "x 192.0.2.4", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string text;
        for (int line = 0; line < 8; ++line)
            text += "10.0.0.1 host" + std::to_string(line) + " # Wayfindermark: " + row.Candidates + "\n";
        Write(text);
        ResolvingThreads.clear();
        EXPECT_EQ(Update(With(ThreadRecordingResolve)), HostsUpdate::Updated);
        EXPECT_EQ(ResolvingThreads.size() > 1, row.Spread);
        if (!row.Spread) {
            EXPECT_TRUE(ResolvingThreads.empty() || *ResolvingThreads.begin() == std::this_thread::get_id());
        }
    }
}

namespace {

// The sample that `make demo` runs on must never need a name server.
Resolution NumericOnlyResolve(const char* name, SocketAddress& address) {
    const std::string host = std::string(name).substr(0, std::string(name).find(':'));
    EXPECT_NE(ParseIPv4(host.c_str()), InvalidIPv4) << "the sample asks a resolver for " << name;
    return ResolveHost(host.c_str(), address);
}

// On an IPv6 line a numeric candidate is an IPv6 literal (with a colon) or dotted IPv4 text.
Resolution NumericOnlyResolve6(const char* name, IPv6Address& address) {
    const std::string host(name);
    EXPECT_TRUE(IsIPv6Literal(name) || IsIPv4Text(host.substr(0, host.find(':')).c_str()))
        << "the sample asks a resolver for " << name;
    return ResolveHost6(name, address);
}

UpdateOptions NumericOnly() {
    UpdateOptions options = With(NumericOnlyResolve);
    options.Resolve6 = NumericOnlyResolve6;
    return options;
}

} // namespace

TEST_F(HostsUpdateTest, TheSampleHostsFileHasOnlyNumericCandidatesAndSettlesAfterOneRun) {
    std::filesystem::copy_file(NX_EXAMPLE_HOSTS, Path);
    EXPECT_EQ(Update(NumericOnly()), HostsUpdate::Updated);
    EXPECT_EQ(Update(NumericOnly()), HostsUpdate::Unchanged);
}
