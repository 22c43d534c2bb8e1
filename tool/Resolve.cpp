// Host name resolution of the tool, over the platform's network services.
#include "tool/Resolve.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace nxCore;

namespace {

// Set by the first start attempt and never reset: the sockets are started at most once per process.
bool SocketsStarted = false;
bool SocketsUsable = false;

// Values whose bytes in memory are in network byte order, whatever the machine's own order.
uint32_t NetworkAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint16_t NetworkPort(uint16_t port) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A candidate taken apart: its host (between the brackets of "[fd00::5]:445", up to the ":" of a port after a
// name, or a bare IPv6 literal whole) and the text of its port after that ":" (null when it has none). Not
// well formed when the "]" is missing or something other than a port follows it.
struct CandidateParts {
    const char* Host = nullptr;
    size_t HostLength = 0;
    const char* Port = nullptr;
    bool WellFormed = true;
};

CandidateParts SplitCandidate(const char* name) {
    CandidateParts parts;
    parts.Host = name;
    const char* end = nullptr;
    if (name[0] == '[') {
        parts.Host = name + 1;
        end = std::strchr(parts.Host, ']');
        parts.WellFormed = end && (end[1] == '\0' || end[1] == ':');
        if (!parts.WellFormed)
            return parts;
        parts.Port = end[1] == ':' ? end + 2 : nullptr;
    } else if (!IsIPv6Literal(name)) {
        end = std::strchr(name, ':');
        parts.Port = end ? end + 1 : nullptr;
    }
    parts.HostLength = end ? static_cast<size_t>(end - parts.Host) : std::strlen(parts.Host);
    return parts;
}

// Decides an IPv4 line's candidate by its text where the text is enough: true with the outcome (and the
// address when Found). Otherwise false, with the name to ask the resolver for in `host`.
bool DecideIPv4(const char* name, uint32_t& address, Resolution& outcome,
                char (&host)[MaxHostNameLength + 1]) {
    outcome = Resolution::NoSuchName;
    // An IPv6 literal names no IPv4 address; cut at its first ":" it would be taken for a number ("2001"
    // is 0.0.7.209).
    if (IsIPv6Literal(name))
        return true;
    const size_t length = SplitCandidate(name).HostLength;
    // Too long for DNS: never sent. Empty: Windows would answer with this machine's own addresses.
    if (length == 0 || length > MaxHostNameLength)
        return true;
    std::memcpy(host, name, length);
    host[length] = '\0';
    // 255.255.255.255 reads as InvalidIPv4 too, in all its spellings; it is an address all the same.
    const uint32_t numeric = ParseIPv4(host);
    if (numeric == InvalidIPv4 && !IsIPv4Text(host))
        return false;
    address = numeric;
    outcome = Resolution::Found;
    return true;
}

Resolution FindAddress(const char* name, uint32_t& address) {
    Resolution outcome;
    char host[MaxHostNameLength + 1];
    return DecideIPv4(name, address, outcome, host) ? outcome : LookupIPv4(host, address);
}

// The part of a candidate that names the host (SplitCandidate). Empty when it is too long for DNS, when the
// candidate is not well formed, and for an empty name: none of them is ever looked up.
std::string HostPart(const char* name) {
    const CandidateParts parts = SplitCandidate(name);
    if (!parts.WellFormed || parts.HostLength > static_cast<size_t>(MaxHostNameLength))
        return "";
    return std::string(parts.Host, parts.HostLength);
}

// DecideIPv4 for a candidate of an IPv6 line.
bool DecideIPv6(const char* name, IPv6Address& address, Resolution& outcome, std::string& host) {
    outcome = Resolution::NoSuchName;
    host = HostPart(name);
    if (host.empty())
        return true;
    if (name[0] == '[' || IsIPv6Literal(host.c_str())) {
        if (ParseIPv6(host.c_str(), address))
            outcome = Resolution::Found;
        return true;
    }
    // Dotted IPv4 text (in any form inet_addr reads) is an IPv4 address, which an IPv6 line cannot take.
    return IsIPv4Text(host.c_str());
}

Resolution FindAddress6(const char* name, IPv6Address& address) {
    Resolution outcome;
    std::string host;
    return DecideIPv6(name, address, outcome, host) ? outcome : LookupIPv6(host.c_str(), address);
}

} // namespace

uint32_t FallbackIPv4() {
    return NetworkAddress(127, 0, 0, 1);
}

IPv6Address FallbackIPv6() {
    IPv6Address loopback = {};
    loopback.Bytes[15] = 1;
    return loopback;
}

bool ResolvesByText(const char* name, bool ipv6, Resolution& outcome) {
    if (!name) {
        outcome = Resolution::NoSuchName;
        return true;
    }
    if (ipv6) {
        IPv6Address address;
        std::string host;
        return DecideIPv6(name, address, outcome, host);
    }
    uint32_t address = 0;
    char host[MaxHostNameLength + 1];
    return DecideIPv4(name, address, outcome, host);
}

CandidatePort PortOf(const char* name, uint16_t& port) {
    const CandidateParts parts = SplitCandidate(name);
    if (!parts.WellFormed || !parts.Port)
        return CandidatePort::None;
    unsigned value = 0;
    const char* digit = parts.Port;
    // At most five digits: a longer run is no port, and the value cannot overflow.
    for (; *digit >= '0' && *digit <= '9' && digit - parts.Port < 5; ++digit)
        value = value * 10 + static_cast<unsigned>(*digit - '0');
    if (digit == parts.Port || *digit != '\0' || value == 0 || value > 65535)
        return CandidatePort::Invalid;
    port = static_cast<uint16_t>(value);
    return CandidatePort::Given;
}

bool IsIPv6Literal(const char* name) {
    const char* colon = std::strchr(name, ':');
    return name[0] == '[' || (colon && std::strchr(colon + 1, ':'));
}

bool InitSockets() {
    if (!SocketsStarted) {
        SocketsStarted = true;
        SocketsUsable = StartSockets();
        std::atexit(StopSockets);
    }
    return SocketsUsable;
}

Resolution ResolveHost(const char* name, SocketAddress& address) {
    InitSockets();
    address.Address = FallbackIPv4();
    // A lookup that finds nothing leaves the address alone: it keeps the fallback.
    const Resolution found = name ? FindAddress(name, address.Address) : Resolution::NoSuchName;
    address.Port = NetworkPort(80);
    return found;
}

String AddressToText(const SocketAddress& address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address.Address, sizeof bytes);
    return String::Format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void InitAddress(SocketAddress& address) {
    std::memset(&address, 0, sizeof address);
    address.Family = AddressFamilyIPv4;
}

Resolution ResolveHost6(const char* name, IPv6Address& address) {
    InitSockets();
    address = FallbackIPv6();
    IPv6Address found;
    const Resolution outcome = name ? FindAddress6(name, found) : Resolution::NoSuchName;
    if (outcome == Resolution::Found)
        address = found;
    return outcome;
}

String IPv6AddressToText(const IPv6Address& address) {
    uint16_t fields[8];
    for (int i = 0; i < 8; ++i)
        fields[i] = static_cast<uint16_t>(address.Bytes[2 * i] << 8 | address.Bytes[2 * i + 1]);
    // An IPv4 address mapped into IPv6 keeps its dotted form in the last 32 bits.
    const bool mapped = fields[0] == 0 && fields[1] == 0 && fields[2] == 0 && fields[3] == 0 &&
                        fields[4] == 0 && fields[5] == 0xFFFF;
    const int count = mapped ? 6 : 8;
    // The longest run of zero fields, the first of equally long ones; a single zero field stays "0".
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < count;) {
        int length = 0;
        while (i + length < count && fields[i + length] == 0)
            ++length;
        if (length > bestLength) {
            bestStart = i;
            bestLength = length;
        }
        i += length > 0 ? length : 1;
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        char field[5];
        std::snprintf(field, sizeof field, "%x", fields[i]);
        text += field;
    }
    if (mapped) {
        if (!text.empty() && text.back() != ':')
            text += ':';
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address.Bytes[12], address.Bytes[13],
                      address.Bytes[14], address.Bytes[15]);
        text += dotted;
    }
    return String(text.c_str());
}

bool IsIPv6Field(const String& field, String& zone) {
    const char* text = field.GetString() ? field.GetString() : "";
    const char* percent = std::strchr(text, '%');
    const std::string address = percent ? std::string(text, static_cast<size_t>(percent - text)) : text;
    IPv6Address parsed;
    if (address.empty() || !ParseIPv6(address.c_str(), parsed))
        return false;
    zone = percent && percent[1] ? String(percent + 1) : String();
    return true;
}
