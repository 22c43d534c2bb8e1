// Host name resolution of the tool: starting the sockets once, candidate names to IPv4 or IPv6 addresses,
// and addresses to their text (dotted decimal, and the canonical IPv6 form).
#pragma once

#include "core/process/Network.h"
#include "core/text/String.h"

/// The address record of a lookup, laid out as the platform's sockaddr_in.
using SocketAddress = nxCore::SocketAddress;
/// An IPv6 address, its bytes in network order.
using IPv6Address = nxCore::AddressV6;

/// The longest candidate name that is looked up: 255 characters, the most a DNS name takes in its wire
/// form, which leaves room for a name of 253 characters in text and 254 with its final dot. A longer one
/// does not resolve and is never sent to the resolver.
inline constexpr int MaxHostNameLength = 255;

/// Starts the sockets once per process. Only the first call (of this or of ResolveHost) tries; it also
/// registers the matching stop with atexit, even when the start failed. Every call returns the outcome of
/// that one start. Not for concurrent first calls.
bool InitSockets();

/// How one candidate's lookup ended: with an address, with the answer that the name (or an IPv4 address of
/// it) does not exist, or without an answer (the resolver could not give one: no name server replied, or
/// one failed). A line whose candidates got no answer keeps what it has.
using Resolution = nxCore::LookupOutcome;

/// Resolves one candidate into `address`, whose family the caller has set (it is left alone). The name is
/// taken up to its first ":" (a port after it is ignored); dotted IPv4 text gives its address without a
/// lookup, an IPv6 literal (two or more ":", or a leading "[") names no IPv4 address, anything else is
/// asked of the system's resolver. Found when an IPv4 address was found and stored; NoSuchName for an
/// empty name, one longer than MaxHostNameLength (neither is ever looked up) and an IPv6 literal, and when
/// the resolver answered that there is no such name; NoAnswer when it could not answer. The address field
/// holds 127.0.0.1 unless Found; the port is 80 in any case. Starts the sockets first when nothing has
/// started them yet. Safe on several threads at once once the sockets are started (the system's lookup
/// is: getaddrinfo, and gethostbyname with its answer kept per thread).
Resolution ResolveHost(const char* name, SocketAddress& address);

/// The address a line gets when none of its candidates gives one: 127.0.0.1 (network byte order), which
/// ResolveHost leaves when it finds none.
uint32_t FallbackIPv4();
/// ::1, which ResolveHost6 leaves when it finds none.
IPv6Address FallbackIPv6();

/// What a candidate's text alone tells, as ResolveHost (or, with `ipv6`, ResolveHost6) would find it: true
/// with the outcome for a literal address (Found, or NoSuchName when it is of the other family) and for
/// text that is never looked up (NoSuchName); false for a name that only the system's resolver can answer.
bool ResolvesByText(const char* name, bool ipv6, Resolution& outcome);

/// Whether a candidate is an IPv6 literal: two or more ":" in it ("2001:db8::5"), or a leading "["
/// ("[::1]:80"). One ":" is a port after a name.
bool IsIPv6Literal(const char* name);

/// Resolves one candidate of an IPv6 line into `address`, as ResolveHost does one of an IPv4 line: an IPv6
/// literal is taken as it is, bare ("fd00::5") or in brackets with or without a port ("[fd00::5]:445");
/// dotted IPv4 text names no IPv6 address (NoSuchName); a name, cut at a port after it, is asked of the
/// system's resolver for IPv6 (AAAA), so that the hosts file and every name service take part. The address
/// holds ::1 unless Found. Starts the sockets first when nothing has started them yet.
Resolution ResolveHost6(const char* name, IPv6Address& address);

/// What a candidate says of a port after its host: none ("nas", "fd00::5"), a port from 1 to 65535 in
/// decimal ("nas:445", "10.1.2.3:445", "[fd00::5]:445"), or text after the ":" that is no such port
/// ("nas:", "nas:http", "nas:0", "nas:65536").
enum class CandidatePort { None, Given, Invalid };

/// The port of a candidate, into `port` when Given.
CandidatePort PortOf(const char* name, uint16_t& port);

/// The canonical text of an IPv6 address (RFC 5952): its fields in lower-case hex without leading zeros,
/// the longest run of two or more zero fields (the first of equally long ones) written "::", and an IPv4
/// address mapped into IPv6 as ::ffff:a.b.c.d.
nxCore::String IPv6AddressToText(const IPv6Address& address);

/// Whether an address field names an IPv6 address (inet_pton reads it), by itself or followed by a zone
/// index ("fe80::1%eth0"), which is given back without its "%" in `zone` (empty when there is none).
/// Anything else, dotted IPv4 text included, is an IPv4 line's field.
bool IsIPv6Field(const nxCore::String& field, nxCore::String& zone);

/// The address of the record in dotted decimal ("%d.%d.%d.%d"), its first byte in memory first.
nxCore::String AddressToText(const SocketAddress& address);

/// Family IPv4, port 0, address 0.0.0.0, filler zero.
void InitAddress(SocketAddress& address);
