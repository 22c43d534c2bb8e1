// Host name resolution with numeric candidates only: no test here asks a resolver.
#include "tool/Resolve.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/Addresses.h"

using namespace nxCore;
using namespace nxTest;

namespace {

// Checks how host names, literals and ports are read and how addresses are written as text, from
// tables whose rows are decided by their text alone. The IPv4 tests start from a record that
// InitAddress has set up, because a lookup is expected to change nothing in it but the address;
// ExpectPort80AndUntouchedFields then checks the other fields. The IPv6 tests compare addresses by
// their canonical text, so they lean on IPv6AddressToText, which has a table of its own.
SocketAddress PreparedRecord() {
    SocketAddress record;
    InitAddress(record);
    return record;
}

// The port is compared byte by byte because it is stored in network order, high byte first: 0 then
// 80. Read as a number on a little-endian machine the same two bytes give 20480, so a plain
// comparison with 80 would fail there.
void ExpectPort80AndUntouchedFields(const SocketAddress& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record.Port);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 80);
    EXPECT_EQ(record.Family, Platform::AddressFamilyIPv4);
    for (uint8_t zero : record.Zero)
        EXPECT_EQ(zero, 0);
}

} // namespace

TEST(InitSockets, StartsOnceAndKeepsTheOutcome) {
    const bool first = InitSockets();
    EXPECT_TRUE(first);
    // Compared with the first result rather than with true, so the check that the outcome is
    // repeated still means something after a failed start.
    EXPECT_EQ(InitSockets(), first);
}

TEST(InitAddress, GivesTheIPv4FamilyAndZeroEverywhereElse) {
    SocketAddress record;
    // A fill other than zero makes a byte that InitAddress leaves unwritten show up below.
    std::memset(&record, 0xAB, sizeof record);
    InitAddress(record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_EQ(record.Family, 2);
    // Starts after the two bytes of the family, which is the one field that is not zero.
    for (size_t i = 2; i < sizeof record; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(ResolveHost, NumericTextGivesItsAddressAndAPortIsCutOff) {
    // A name of 255 characters is read whole: behind 248 zeros (an octal 0) lies 1.2.3.4; cut anywhere
    // earlier it would read as 0.0.0.0.
    const std::string longest = std::string(248, '0') + "1.2.3.4";
    ASSERT_EQ(longest.size(), 255u);
    const struct {
        std::string Name;
        uint32_t Expected;
    } rows[] = {
        {"192.0.2.10", Address(192, 0, 2, 10)},
        {"198.51.100.255", Address(198, 51, 100, 255)},
        {"0.0.0.0", Address(0, 0, 0, 0)},
        {"192.0.2.7:8080", Address(192, 0, 2, 7)},
        {"192.0.2.7:", Address(192, 0, 2, 7)},
        {"10.1", Address(10, 0, 0, 1)},
        {"0x7f.1", Address(127, 0, 0, 1)},
        {"010.0.0.1:53", Address(8, 0, 0, 1)},
        {longest, Address(1, 2, 3, 4)},
        {longest + ":" + std::string(300, '9'), Address(1, 2, 3, 4)},
        {"255.255.255.255", Address(255, 255, 255, 255)},
        {"4294967295:80", Address(255, 255, 255, 255)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        SocketAddress record = PreparedRecord();
        EXPECT_EQ(ResolveHost(row.Name.c_str(), record), Resolution::Found);
        EXPECT_EQ(record.Address, row.Expected);
        ExpectPort80AndUntouchedFields(record);
    }
}

TEST(ResolveHost, EmptyAndOverlongNamesFailWithLoopbackAndAreNeverLookedUp) {
    // Were the 256-character name looked up in any form, it would be numeric text and succeed.
    const std::string overlong = std::string(249, '0') + "1.2.3.4";
    // One zero more than the longest name allowed: 249 + 7.
    ASSERT_EQ(overlong.size(), 256u);
    // ":8080" is an empty name once its port is cut off, and the overlong name stays too long with
    // or without a port.
    for (const std::string& name : {std::string(), std::string(":8080"), overlong, overlong + ":80"}) {
        SCOPED_TRACE(name);
        SocketAddress record = PreparedRecord();
        // An address left from before must be replaced by the loopback address, not kept, when the
        // lookup fails.
        record.Address = Address(203, 0, 113, 9);
        EXPECT_EQ(ResolveHost(name.c_str(), record), Resolution::NoSuchName);
        EXPECT_EQ(record.Address, Address(127, 0, 0, 1));
        ExpectPort80AndUntouchedFields(record);
    }
}

// What a candidate's text alone decides, on either kind of line: a name up to the longest one is left to
// the resolver, a longer one never reaches it, and literals decide by their family.
TEST(ResolvesByText, LeavesNamesUpToTheLongestToTheResolver) {
    const std::string letters(255, 'a');
    // The length is measured without port or brackets: 255 letters with ":445" are left to the
    // resolver, while 256 letters in brackets are decided. Rows that are not decided hold {} as
    // their outcome, which is not compared.
    const struct {
        std::string Name;
        bool IPv6;
        bool Decided;
        Resolution Outcome;
    } rows[] = {
        {letters.substr(0, 253), false, false, {}},
        {letters.substr(0, 253) + ".", false, false, {}},
        {letters, false, false, {}},
        {letters + ":445", false, false, {}},
        {letters + "a", false, true, Resolution::NoSuchName},
        {letters, true, false, {}},
        {"[" + letters + "a]:445", true, true, Resolution::NoSuchName},
        {"192.0.2.1:80", false, true, Resolution::Found},
        {"255.255.255.255", false, true, Resolution::Found},
        {"192.0.2.1", true, true, Resolution::NoSuchName},
        {"fd00::5", false, true, Resolution::NoSuchName},
        {"[fd00::5]:445", true, true, Resolution::Found},
        {"", false, true, Resolution::NoSuchName},
    };
    for (const auto& row : rows) {
        // The name is cut to 20 characters to keep the trace short; its full size tells rows of
        // 253, 255 and 256 letters apart.
        SCOPED_TRACE(row.Name.substr(0, 20) + "... of " + std::to_string(row.Name.size()) +
                     (row.IPv6 ? ", IPv6 line" : ", IPv4 line"));
        // No decided row expects NoAnswer, so a call that decides but forgets to set the outcome
        // fails.
        Resolution outcome = Resolution::NoAnswer;
        EXPECT_EQ(ResolvesByText(row.Name.c_str(), row.IPv6, outcome), row.Decided);
        if (row.Decided) {
            EXPECT_EQ(outcome, row.Outcome);
        }
    }
}

TEST(IsIPv6Literal, TwoColonsOrABracketMakeOneAndOneColonIsAPort) {
    const struct {
        const char* Name;
        bool Literal;
    } rows[] = {
        {"2001:db8::5", true}, {"::1", true},           {"[2001:db8::5]", true},
        {"[::1]:80", true},    {"fe80::1%eth0", true},  {"192.0.2.7:80:81", true},
        {"[nas]", true},       {"192.0.2.7:80", false}, {"nas-home:8080", false},
        {"2001", false},       {"nas-home", false},     {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsIPv6Literal(row.Name), row.Literal) << row.Name;
}

// The port a probe connects to: decimal after the one ":" of a name or the "]" of a bracketed literal; a
// bare IPv6 literal has none.
TEST(PortOf, ReadsADecimalPortAfterTheHostAndTellsTextThatIsNone) {
    // The large numbers guard against wrapping: 65536 would become 0 in 16 bits, and 4294967741 is
    // 2^32 + 445, which would pass as port 445 in 32 bits. Leading zeros do not make a number
    // octal, so "00445" is 445.
    const struct {
        const char* Candidate;
        CandidatePort Kind;
        uint16_t Port;
    } rows[] = {
        {"nas", CandidatePort::None, 0},
        {"nas:445", CandidatePort::Given, 445},
        {"10.1.2.3:445", CandidatePort::Given, 445},
        {"[fd00::5]:445", CandidatePort::Given, 445},
        {"nas:1", CandidatePort::Given, 1},
        {"nas:65535", CandidatePort::Given, 65535},
        {"nas:00445", CandidatePort::Given, 445},
        {"fd00::5", CandidatePort::None, 0},
        {"[fd00::5]", CandidatePort::None, 0},
        {"nas:", CandidatePort::Invalid, 0},
        {"nas:0", CandidatePort::Invalid, 0},
        {"nas:65536", CandidatePort::Invalid, 0},
        {"nas:999999", CandidatePort::Invalid, 0},
        {"nas:4294967741", CandidatePort::Invalid, 0},
        {"nas:http", CandidatePort::Invalid, 0},
        {"nas:44x", CandidatePort::Invalid, 0},
        {"nas:-1", CandidatePort::Invalid, 0},
        {"nas:+445", CandidatePort::Invalid, 0},
        {"[fd00::5]:", CandidatePort::Invalid, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Candidate);
        uint16_t port = 0;
        EXPECT_EQ(PortOf(row.Candidate, port), row.Kind);
        // Rows without a usable port expect 0, so a parse that stops midway, as at the "x" of
        // "44x", must not leave 44 behind.
        EXPECT_EQ(port, row.Port);
    }
}

TEST(AddressToText, WritesEachByteInMemoryOrderAsAnUnsignedNumber) {
    // Parts above 127, such as 200 and 255, would come out negative if the bytes were read as
    // signed characters.
    const struct {
        uint32_t Address;
        const char* Text;
    } rows[] = {
        {Address(0, 0, 0, 0), "0.0.0.0"},
        {Address(127, 0, 0, 1), "127.0.0.1"},
        {Address(10, 0, 200, 3), "10.0.200.3"},
        {Address(255, 255, 255, 255), "255.255.255.255"},
    };
    for (const auto& row : rows) {
        SocketAddress record = PreparedRecord();
        record.Address = row.Address;
        const String text = AddressToText(record);
        EXPECT_STREQ(text.GetString(), row.Text);
        // EXPECT_STREQ stops at the first NUL, so the stored length is checked separately.
        EXPECT_EQ(text.GetLength(), static_cast<int>(std::strlen(row.Text)));
    }
}

// The family of a line is its address field's: an IPv6 address, with a zone index or without, makes an
// IPv6 line; anything else, dotted IPv4 text or no address at all, an IPv4 line.
TEST(IsIPv6Field, TellsAnIPv6FieldAndItsZone) {
    // Brackets belong to candidates, not to the address field, so "[::1]" is no IPv6 field. A "%"
    // with nothing after it still leaves an IPv6 field, with an empty zone.
    const struct {
        const char* Field;
        bool IPv6;
        const char* Zone;
    } rows[] = {
        {"::1", true, ""},
        {"fd00::5", true, ""},
        {"2001:DB8::5", true, ""},
        {"::", true, ""},
        {"::ffff:192.0.2.1", true, ""},
        {"2001:db8:0:0:0:0:0:1", true, ""},
        {"fe80::1%eth0", true, "eth0"},
        {"fe80::1%", true, ""},
        {"192.0.2.1", false, ""},
        {"10.1", false, ""},
        {"", false, ""},
        {"nas", false, ""},
        {"[::1]", false, ""},
        {"fd00::5::6", false, ""},
        {"%eth0", false, ""},
        {"fd00::5:", false, ""},
    };
    for (const auto& row : rows) {
        // An IPv6 field without a zone must clear what the caller's string held before.
        String zone("stale");
        EXPECT_EQ(IsIPv6Field(String(row.Field), zone), row.IPv6) << row.Field;
        if (row.IPv6) {
            // The length is asked first so that the check does not depend on what GetString gives
            // for an empty String.
            EXPECT_STREQ(zone.GetLength() > 0 ? zone.GetString() : "", row.Zone) << row.Field;
        }
    }
}

TEST(IPv6AddressToText, WritesTheCanonicalForm) {
    // Leading zeros go from each field but trailing ones stay, so 00a0 becomes a0; letters come
    // out in lower case, and an IPv4-mapped address keeps its dotted end.
    const struct {
        const char* Parsed;
        const char* Text;
    } rows[] = {
        {"0:0:0:0:0:0:0:0", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // one zero field stays
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},          // the longest run
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // the first of two as long
        {"2001:0db8:00a0:0000:0000:0000:0000:0001", "2001:db8:a0::1"},
        {"fe80::0202:b3ff:fe1e:8329", "fe80::202:b3ff:fe1e:8329"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& row : rows) {
        IPv6Address address;
        // Ends the test at once, as there is no parsed address to write.
        ASSERT_TRUE(ParseIPv6(row.Parsed, address)) << row.Parsed;
        EXPECT_STREQ(IPv6AddressToText(address).GetString(), row.Text) << row.Parsed;
    }
}

TEST(ResolveHost6, LiteralsOfItsFamilyAreTakenAndDottedIPv4TextIsNot) {
    const struct {
        const char* Name;
        Resolution Outcome;
        const char* Text;
    } rows[] = {
        {"fd00::5", Resolution::Found, "fd00::5"},
        {"[fd00::5]", Resolution::Found, "fd00::5"},
        {"[fd00::5]:445", Resolution::Found, "fd00::5"},
        {"[FD00:0::5]:", Resolution::Found, "fd00::5"},
        {"192.0.2.7", Resolution::NoSuchName, "::1"},
        {"192.0.2.7:80", Resolution::NoSuchName, "::1"},
        {"10.1", Resolution::NoSuchName, "::1"},
        {"255.255.255.255", Resolution::NoSuchName, "::1"},
        {"0xffffffff:80", Resolution::NoSuchName, "::1"},
        {"fd00::5::6", Resolution::NoSuchName, "::1"},
        {"[fd00::5]x", Resolution::NoSuchName, "::1"},
        {"::ffff:01.2.3.4", Resolution::NoSuchName, "::1"},
        {"[fd00::5", Resolution::NoSuchName, "::1"},
        {"[nas]", Resolution::NoSuchName, "::1"},
        {"", Resolution::NoSuchName, "::1"},
        {":445", Resolution::NoSuchName, "::1"},
    };
    for (const auto& row : rows) {
        IPv6Address address;
        // Both outcomes have to write the whole address: a failure must leave ::1, and none of
        // these filler bytes may survive in the text.
        std::memset(&address, 0xAB, sizeof address);
        EXPECT_EQ(ResolveHost6(row.Name, address), row.Outcome) << row.Name;
        EXPECT_STREQ(IPv6AddressToText(address).GetString(), row.Text) << row.Name;
    }
}
