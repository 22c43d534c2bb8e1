// Rewriting of marked lines, with a scripted resolver that records every lookup.
#include "tool/AliasLine.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nxCore;

namespace {

// The names the scripted resolver knows; every other name fails as an unknown host does.
const struct {
    const char* Name;
    uint8_t Bytes[4];
} KnownHosts[] = {
    {"nas-home", {198, 51, 100, 7}},
    {"nas-vpn", {203, 0, 113, 20}},
};

std::vector<std::string> Lookups;

// Keeps the part of ResolveHost's contract that the rewriting relies on: loopback unless found, a port
// after the name ignored. Names that begin with "quiet" get no answer, as from a name server that does not
// reply; other unknown names do not exist; dotted IPv4 text is its address.
Resolution ScriptedResolve(const char* name, SocketAddress& address) {
    Lookups.push_back(name);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(&address.Address, loopback, 4);
    const std::string host = std::string(name).substr(0, std::string(name).find(':'));
    if (IsIPv4Text(host.c_str()))
        return ResolveHost(name, address); // never asks a resolver
    for (const auto& known : KnownHosts) {
        if (host == known.Name) {
            std::memcpy(&address.Address, known.Bytes, 4);
            return Resolution::Found;
        }
    }
    return std::strncmp(name, "quiet", 5) == 0 ? Resolution::NoAnswer : Resolution::NoSuchName;
}

// The IPv6 side of the script: "nas-home" has an IPv6 address too, "nas-v6" only one; "quiet" names get
// no answer; literals are taken as ResolveHost6 takes them, without any lookup.
Resolution ScriptedResolve6(const char* name, IPv6Address& address) {
    Lookups.push_back(std::string("6:") + name);
    std::memset(&address, 0, sizeof address);
    address.Bytes[15] = 1;
    const std::string text =
        IsIPv6Literal(name) ? name : std::string(name).substr(0, std::string(name).find(':'));
    const uint8_t home[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    const uint8_t only[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x66};
    if (text == "nas-home" || text == "nas-v6") {
        std::memcpy(address.Bytes, text == "nas-home" ? home : only, 16);
        return Resolution::Found;
    }
    if (text.rfind("quiet", 0) == 0)
        return Resolution::NoAnswer;
    if (IsIPv6Literal(name) || IsIPv4Text(text.substr(0, text.find(':')).c_str()))
        return ResolveHost6(name, address); // never asks a resolver

    return Resolution::NoSuchName;
}

class RewriteAliasLineTest : public ::testing::Test {
protected:
    void SetUp() override { Lookups.clear(); }
};

} // namespace

TEST_F(RewriteAliasLineTest, LinesWithoutMarkerInTheirCommentComeBackAsTheyAre) {
    const char* lines[] = {
        "",
        "127.0.0.1 localhost",
        "192.0.2.10 nas # note",
        "nas Wayfindermark: nas-home # note",
        "192.0.2.10 nas # wayfindermark: nas-home",
        "192.0.2.10 nas # WAYFINDERMARK: nas-home",
        "192.0.2.10 nas # Wayfindermark nas-home",
        "# Wayfindermark",
        // Commented-out entries stay commented out, with or without a blank after the "#".
        "#192.0.2.10 nas # Wayfindermark: nas-home",
        "# 192.0.2.10 nas # Wayfindermark: nas-home",
        " \t#192.0.2.10 nas # Wayfindermark: nas-home",
        "#Wayfindermark: nas-home",
    };
    for (const char* text : lines) {
        SCOPED_TRACE(text);
        const String line(text);
        const String result = RewriteAliasLine(line, ScriptedResolve);
        EXPECT_EQ(result.GetString(), line.GetString()) << "the text is shared, not copied";
        EXPECT_TRUE(Lookups.empty());
    }
}

TEST_F(RewriteAliasLineTest, MarkedLinesGetTheFirstAddressThatResolves) {
    const struct {
        const char* Line;
        const char* Expected;
        std::vector<std::string> Lookups;
    } rows[] = {
        {"192.0.2.10 nas # Wayfindermark: nas-office, nas-home",
         "198.51.100.7 nas # Wayfindermark: nas-office, nas-home",
         {"nas-office", "nas-home"}},
        {"192.0.2.10 nas # Wayfindermark: nas-home nas-vpn",
         "198.51.100.7 nas # Wayfindermark: nas-home nas-vpn",
         {"nas-home"}},
        {"192.0.2.10 nas # Wayfindermark: nas-office, nas-down",
         "127.0.0.1 nas # Wayfindermark: nas-office, nas-down",
         {"nas-office", "nas-down"}},
        {"192.0.2.10 nas # Wayfindermark:", "0.0.0.0 nas # Wayfindermark:", {}},
        {"192.0.2.10 nas # Wayfindermark: ,; \t,", "0.0.0.0 nas # Wayfindermark: ,; \t,", {}},
        {"192.0.2.10 nas #Wayfindermark:nas-office;nas-vpn",
         "203.0.113.20 nas #Wayfindermark:nas-office;nas-vpn",
         {"nas-office", "nas-vpn"}},
        {"192.0.2.10\tnas # Wayfindermark: nas-home",
         "198.51.100.7\tnas # Wayfindermark: nas-home",
         {"nas-home"}},
        {"  192.0.2.10 nas # Wayfindermark: nas-home",
         "198.51.100.7  192.0.2.10 nas # Wayfindermark: nas-home",
         {"nas-home"}},
        {"192.0.2.10 nas # Wayfindermark: \"nas home\" 'nas,x' nas\\,home nas-away:8080 #x nas-vpn",
         "203.0.113.20 nas # Wayfindermark: \"nas home\" 'nas,x' nas\\,home nas-away:8080 #x nas-vpn",
         {"\"nas home\"", "'nas,x'", "nas\\,home", "nas-away:8080", "#x", "nas-vpn"}},
        {"192.0.2.10 nas # Wayfindermark: nas-office # Wayfindermark: nas-home",
         "198.51.100.7 nas # Wayfindermark: nas-office # Wayfindermark: nas-home",
         {"nas-office", "#", "Wayfindermark:", "nas-home"}},
        // Without a blank or tab before the marked comment, the address field ends at the "#".
        {"192.0.2.10#Wayfindermark:nas-office,nas-home",
         "198.51.100.7#Wayfindermark:nas-office,nas-home",
         {"nas-office", "nas-home"}},
        {"192.0.2.10#Wayfindermark: nas-home", "198.51.100.7#Wayfindermark: nas-home", {"nas-home"}},
        {"192.0.2.10#note Wayfindermark: nas-home",
         "198.51.100.7#note Wayfindermark: nas-home",
         {"nas-home"}},
        // The address field ends at the first blank, tab or "#": the comment's words never become names.
        {"10.0.0.1# note ## Wayfindermark: nas-home",
         "198.51.100.7# note ## Wayfindermark: nas-home",
         {"nas-home"}},
        {"10.0.0.1\t# Wayfindermark: nas-home", "198.51.100.7\t# Wayfindermark: nas-home", {"nas-home"}},
        {"192.0.2.10 nas#Wayfindermark:nas-home", "198.51.100.7 nas#Wayfindermark:nas-home", {"nas-home"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Line);
        Lookups.clear();
        const String result = RewriteAliasLine(String(row.Line), ScriptedResolve);
        EXPECT_STREQ(result.GetString(), row.Expected);
        EXPECT_EQ(Lookups, row.Lookups);

        // Every later run with the same answers replaces the same field and nothing else.
        EXPECT_STREQ(RewriteAliasLine(result, ScriptedResolve).GetString(), row.Expected);
    }
}

// Each candidate ends with an address, "no such name" or "no answer". The first address wins as before; a
// line that got none keeps what it has when any candidate got no answer, and falls back to 127.0.0.1 only
// when every one was answered as no such name.
TEST_F(RewriteAliasLineTest, ALineWhoseCandidatesGetNoAnswerKeepsItsAddress) {
    const struct {
        const char* Candidates;
        const char* Address; ///< null: the line is kept as it is
        const char* Unanswered;
        std::vector<std::string> Lookups;
    } rows[] = {
        {"quiet-a", nullptr, "quiet-a", {"quiet-a"}},
        {"nas-office quiet-a", nullptr, "quiet-a", {"nas-office", "quiet-a"}},
        {"quiet-a quiet-b", nullptr, "quiet-a, quiet-b", {"quiet-a", "quiet-b"}},
        {"quiet-a:445 nas-office", nullptr, "quiet-a:445", {"quiet-a:445", "nas-office"}},
        {"quiet-a nas-home", "198.51.100.7", "quiet-a", {"quiet-a", "nas-home"}},
        {"nas-home quiet-a", "198.51.100.7", "", {"nas-home"}},
        {"nas-office nas-down", "127.0.0.1", "", {"nas-office", "nas-down"}},
        {"", "0.0.0.0", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Candidates);
        Lookups.clear();
        const std::string line = std::string("192.0.2.10 nas # Wayfindermark: ") + row.Candidates;
        MarkedLine parsed;
        ASSERT_TRUE(ParseMarkedLine(String(line.c_str()), parsed));
        const LineLookup lookup = ResolveCandidates(parsed, ScriptedResolve, ScriptedResolve6);
        EXPECT_EQ(lookup.KeepsLine(), row.Address == nullptr);
        EXPECT_STREQ(lookup.Unanswered.GetLength() > 0 ? lookup.Unanswered.GetString() : "", row.Unanswered);
        EXPECT_EQ(Lookups, row.Lookups);
        const std::string expected =
            row.Address ? std::string(row.Address) + line.substr(line.find(' ')) : line;
        EXPECT_STREQ(RewriteAliasLine(String(line.c_str()), ScriptedResolve, ScriptedResolve6).GetString(),
                     expected.c_str());
    }
}

TEST_F(RewriteAliasLineTest, EveryLineLooksItsCandidatesUpAgain) {
    const String line("192.0.2.10 nas # Wayfindermark: nas-office nas-home");
    RewriteAliasLine(line, ScriptedResolve);
    RewriteAliasLine(line, ScriptedResolve);
    EXPECT_EQ(Lookups, (std::vector<std::string>{"nas-office", "nas-home", "nas-office", "nas-home"}));
}

TEST_F(RewriteAliasLineTest, ResolvesNumericCandidatesThroughResolveHostByDefault) {
    const String result =
        RewriteAliasLine(String("0.0.0.0 printer # Wayfindermark: 192.0.2.44:631 10.0.0.40"));
    EXPECT_STREQ(result.GetString(), "192.0.2.44 printer # Wayfindermark: 192.0.2.44:631 10.0.0.40");
}

// A line whose address field is IPv6 takes IPv6 addresses: its candidates are looked up for IPv6, literals
// of its family are taken as they are, and what is written is the address's canonical text. The same
// rules of order, no answer and fallback hold, with ::1 and :: in place of 127.0.0.1 and 0.0.0.0.
TEST_F(RewriteAliasLineTest, AnIPv6LineGetsTheIPv6AddressOfItsFirstCandidateThatHasOne) {
    const struct {
        const char* Line;
        const char* Expected;
        std::vector<std::string> Lookups;
    } rows[] = {
        {"fd00::9 nas # Wayfindermark: nas-office nas-home",
         "fd00::5 nas # Wayfindermark: nas-office nas-home",
         {"6:nas-office", "6:nas-home"}},
        {"::1 nas # Wayfindermark: nas-v6", "2001:db8::66 nas # Wayfindermark: nas-v6", {"6:nas-v6"}},
        {"fd00::9 nas # Wayfindermark: nas-office", "::1 nas # Wayfindermark: nas-office", {"6:nas-office"}},
        {"fd00::9 nas # Wayfindermark:", ":: nas # Wayfindermark:", {}},
        {"fd00::9 nas # Wayfindermark: quiet nas-office",
         "fd00::9 nas # Wayfindermark: quiet nas-office",
         {"6:quiet", "6:nas-office"}},
        // Literals of its own family are taken, bare or in brackets with a port; dotted IPv4 text is not.
        {"fd00::9 nas # Wayfindermark: 192.0.2.7 [2001:DB8:0:0:0:0:0:7]:445",
         "2001:db8::7 nas # Wayfindermark: 192.0.2.7 [2001:DB8:0:0:0:0:0:7]:445",
         {"6:192.0.2.7", "6:[2001:DB8:0:0:0:0:0:7]:445"}},
        {"fd00::9 nas # Wayfindermark: FD00:0:0:0:0:0:0:A",
         "fd00::a nas # Wayfindermark: FD00:0:0:0:0:0:0:A",
         {"6:FD00:0:0:0:0:0:0:A"}},
        // An IPv4 line is exactly as before: an IPv6 literal names no IPv4 address there.
        {"192.0.2.10 nas # Wayfindermark: fd00::5 nas-home",
         "198.51.100.7 nas # Wayfindermark: fd00::5 nas-home",
         {"fd00::5", "nas-home"}},
        // A zone index is the field's own and stays after whatever address comes before it, so that a later
        // run still has it; an empty one goes.
        {"fe80::9%eth0 nas # Wayfindermark: fe80::1 nas-home",
         "fe80::1%eth0 nas # Wayfindermark: fe80::1 nas-home",
         {"6:fe80::1"}},
        {"fe80::9%eth0 nas # Wayfindermark: nas-home",
         "fd00::5%eth0 nas # Wayfindermark: nas-home",
         {"6:nas-home"}},
        {"fe80::9%2 nas # Wayfindermark: nas-office",
         "::1%2 nas # Wayfindermark: nas-office",
         {"6:nas-office"}},
        {"fe80::9% nas # Wayfindermark: fe80::1", "fe80::1 nas # Wayfindermark: fe80::1", {"6:fe80::1"}},
        // Only a port may follow the brackets of a literal.
        {"fd00::9 nas # Wayfindermark: [fd00::1]x [fd00::2]]",
         "::1 nas # Wayfindermark: [fd00::1]x [fd00::2]]",
         {"6:[fd00::1]x", "6:[fd00::2]]"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Line);
        Lookups.clear();
        const String result = RewriteAliasLine(String(row.Line), ScriptedResolve, ScriptedResolve6);
        EXPECT_STREQ(result.GetString(), row.Expected);
        EXPECT_EQ(Lookups, row.Lookups);
    }
}

namespace {

std::vector<std::string> Probes;

// Answers by the port alone: 80 accepts, 81 refuses, 82 stays silent, 83 cannot be reached, 84 gets no
// socket. Records each probe as address:port.
ProbeOutcome ScriptedProbe(const LineLookup& found, uint16_t port, int milliseconds) {
    EXPECT_EQ(milliseconds, 250);
    const String address = found.IPv6 ? IPv6AddressToText(found.Address6) : AddressToText(found.Address);
    Probes.push_back(std::string(address.GetString()) + ":" + std::to_string(port));
    switch (port) {
    case 80:
        return ProbeOutcome::Answered;
    case 81:
        return ProbeOutcome::Refused;
    case 82:
        return ProbeOutcome::TimedOut;
    case 84:
        return ProbeOutcome::NoSocket;
    default:
        return ProbeOutcome::Unreachable;
    }
}

} // namespace

// Without the probe a port after a name is ignored and the first candidate that resolves counts. With it, a
// candidate with a port counts only when its port answers; the others are tried on in order, each looked
// up once and probed once, and a line none of whose candidates counts gets its family's fallback, or is
// kept when a lookup got no answer.
TEST_F(RewriteAliasLineTest, UnderTheProbeACandidateWithAPortCountsOnlyWhenItsPortAnswers) {
    const struct {
        const char* Line;
        const char* Probed;  ///< the line with the probe; null: kept as it is
        const char* Ignored; ///< the line without it
        std::vector<std::string> Lookups;
        std::vector<std::string> Probes;
    } rows[] = {
        {"192.0.2.10 nas # Wayfindermark: nas-home:82 nas-vpn:80",
         "203.0.113.20",
         "198.51.100.7",
         {"nas-home:82", "nas-vpn:80"},
         {"198.51.100.7:82", "203.0.113.20:80"}},
        {"192.0.2.10 nas # Wayfindermark: nas-home nas-vpn:80",
         "198.51.100.7",
         "198.51.100.7",
         {"nas-home"},
         {}},
        {"192.0.2.10 nas # Wayfindermark: nas-home:81 nas-vpn",
         "203.0.113.20",
         "198.51.100.7",
         {"nas-home:81", "nas-vpn"},
         {"198.51.100.7:81"}},
        {"192.0.2.10 nas # Wayfindermark: nas-office:80 nas-home:80",
         "198.51.100.7",
         "198.51.100.7",
         {"nas-office:80", "nas-home:80"},
         {"198.51.100.7:80"}},
        {"192.0.2.10 nas # Wayfindermark: nas-home:82 nas-vpn:83",
         "127.0.0.1",
         "198.51.100.7",
         {"nas-home:82", "nas-vpn:83"},
         {"198.51.100.7:82", "203.0.113.20:83"}},
        {"192.0.2.10 nas # Wayfindermark: quiet:80 nas-home:82",
         nullptr,
         "198.51.100.7",
         {"quiet:80", "nas-home:82"},
         {"198.51.100.7:82"}},
        // Text after the ":" that is no port: the candidate never counts, and is not looked up.
        {"192.0.2.10 nas # Wayfindermark: nas-home:http nas-home:0 nas-vpn:80",
         "203.0.113.20",
         "198.51.100.7",
         {"nas-vpn:80"},
         {"203.0.113.20:80"}},
        // Literals with a port are probed too.
        {"192.0.2.10 nas # Wayfindermark: 10.1.2.3:82 10.1.2.4:80",
         "10.1.2.4",
         "10.1.2.3",
         {"10.1.2.3:82", "10.1.2.4:80"},
         {"10.1.2.3:82", "10.1.2.4:80"}},
        {"fd00::9 nas # Wayfindermark: [fd00::7]:82 nas-home:80",
         "fd00::5",
         "fd00::7",
         {"6:[fd00::7]:82", "6:nas-home:80"},
         {"fd00::7:82", "fd00::5:80"}},
        {"fd00::9 nas # Wayfindermark: [fd00::7]:81", "::1", "fd00::7", {"6:[fd00::7]:81"}, {"fd00::7:81"}},
    };
    const ProbeRule probe{ScriptedProbe, 250};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Line);
        MarkedLine parsed;
        ASSERT_TRUE(ParseMarkedLine(String(row.Line), parsed));
        const std::string tail = std::string(row.Line).substr(std::string(row.Line).find(' '));
        Lookups.clear();
        Probes.clear();
        const LineLookup probed = ResolveCandidates(parsed, ScriptedResolve, ScriptedResolve6, probe);
        EXPECT_STREQ(RewriteMarkedLine(String(row.Line), parsed, probed).GetString(),
                     row.Probed ? (row.Probed + tail).c_str() : row.Line);
        EXPECT_EQ(Lookups, row.Lookups);
        EXPECT_EQ(Probes, row.Probes);
        Probes.clear();
        const LineLookup ignored = ResolveCandidates(parsed, ScriptedResolve, ScriptedResolve6);
        EXPECT_STREQ(RewriteMarkedLine(String(row.Line), parsed, ignored).GetString(),
                     (row.Ignored + tail).c_str());
        EXPECT_TRUE(Probes.empty());
        EXPECT_EQ(ignored.Probes.GetSize(), 0);
    }
}

// The probes a line records name each candidate tried, in order, with what its port did.
TEST_F(RewriteAliasLineTest, TheProbesOfALineAreRecordedInOrder) {
    MarkedLine parsed;
    ASSERT_TRUE(
        ParseMarkedLine(String("192.0.2.10 nas # Wayfindermark: nas-home:x nas-home:82 nas-vpn:80"), parsed));
    const LineLookup lookup =
        ResolveCandidates(parsed, ScriptedResolve, ScriptedResolve6, {ScriptedProbe, 250});
    ASSERT_EQ(lookup.Probes.GetSize(), 3);
    const ProbeOutcome outcomes[] = {ProbeOutcome::NoPort, ProbeOutcome::TimedOut, ProbeOutcome::Answered};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lookup.Probes.GetAt(i).Candidate, i);
        EXPECT_EQ(lookup.Probes.GetAt(i).Outcome, outcomes[i]);
        EXPECT_EQ(lookup.Probes.GetAt(i).Milliseconds, 250);
    }
    EXPECT_EQ(lookup.Candidate, 2);
}

// Whether a line waits on the network decides whether it goes to a thread of its own: a literal of the
// line's family decides by its text unless its port is to be probed.
TEST(AsksTheNetwork, ALiteralWithAPortAsksOnlyUnderTheProbe) {
    const struct {
        const char* Line;
        bool Ignored;
        bool Probed;
    } rows[] = {
        {"192.0.2.10 nas # Wayfindermark: 10.1.2.3:445", false, true},
        {"192.0.2.10 nas # Wayfindermark: 10.1.2.3 nas-home:445", false, false},
        {"192.0.2.10 nas # Wayfindermark: nas-home:http 10.1.2.3", true, false},
        {"192.0.2.10 nas # Wayfindermark: nas-home", true, true},
        {"192.0.2.10 nas # Wayfindermark: [fd00::5]:445", false, false},
        {"fd00::9 nas # Wayfindermark: [fd00::5]:445", false, true},
        {"fd00::9 nas # Wayfindermark: 10.1.2.3:445", false, false},
        {"192.0.2.10 nas # Wayfindermark:", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Line);
        MarkedLine parsed;
        ASSERT_TRUE(ParseMarkedLine(String(row.Line), parsed));
        EXPECT_EQ(AsksTheNetwork(parsed), row.Ignored);
        EXPECT_EQ(AsksTheNetwork(parsed, {ScriptedProbe, 250}), row.Probed);
    }
}
