// The platform's network services that need no resolver: starting the sockets, room for the descriptors
// of lookups, numeric IPv4 and IPv6 text, and connection attempts to listeners on the loopback addresses.
#include "core/platform/Net.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "core/platform/detail/ConnectTargets.h"
#include "tests/support/Addresses.h"

using namespace nxCore::Platform;
using namespace nxTest;

namespace {

#if defined(_WIN32)
constexpr bool SocketsNeedStarting = true;
#else
constexpr bool SocketsNeedStarting = false;
#endif

// Whether the process can make a socket now: a call that sends nothing and needs no resolver, which Windows
// refuses (WSANOTINITIALISED) while the sockets are not started.
bool CanMakeASocket() {
#if defined(_WIN32)
    const SOCKET made = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (made == INVALID_SOCKET)
        return false;
    closesocket(made);
#else
    const int made = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (made < 0)
        return false;
    close(made);
#endif
    return true;
}

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket NoSocket = INVALID_SOCKET;
void CloseSocket(Socket socket) {
    closesocket(socket);
}
#else
using Socket = int;
constexpr Socket NoSocket = -1;
void CloseSocket(Socket socket) {
    close(socket);
}
#endif

// A TCP listener on a loopback address and a port the system chose, with the given backlog; it accepts
// nothing, so connections wait in its queue.
class LoopbackListener {
public:
    LoopbackListener(bool ipv6, int backlog) {
        sockaddr_storage address{};
        socklen_t length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (ipv6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        Listening = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (Listening == NoSocket || bind(Listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(Listening, backlog) != 0 ||
            getsockname(Listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        Port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~LoopbackListener() { Close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    void Close() {
        if (Listening != NoSocket)
            CloseSocket(Listening);
        Listening = NoSocket;
    }

    uint16_t Port = 0; ///< 0 when the listener could not be made

private:
    Socket Listening = NoSocket;
};

AddressV6 IPv6Loopback() {
    AddressV6 loopback{};
    loopback.Bytes[15] = 1;
    return loopback;
}

// Sockets for the whole of a test: Windows needs them started.
class SocketsStarted {
public:
    SocketsStarted() { EXPECT_TRUE(StartSockets()); }
    ~SocketsStarted() { StopSockets(); }
    SocketsStarted(const SocketsStarted&) = delete;
    SocketsStarted& operator=(const SocketsStarted&) = delete;
};

} // namespace

// A port that listens answers; once it no longer does, the connection is refused at once; a listener whose
// queue is full lets the attempt wait out its limit (Linux, and Wine on it, drop the handshake then;
// Windows itself would refuse it). Each attempt closes its connection, which stays in the queue.
TEST(NetServices, TryConnectTellsAnsweredRefusedAndSilentPortsApart) {
    const SocketsStarted sockets;
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        const AddressV6 loopback6 = IPv6Loopback();
        const auto attempt = [&](uint16_t port, int milliseconds) {
            return ipv6 ? TryConnectIPv6(loopback6, port, milliseconds)
                        : TryConnectIPv4(Address(127, 0, 0, 1), port, milliseconds);
        };
        LoopbackListener listener(ipv6, 0);
        ASSERT_NE(listener.Port, 0);
        EXPECT_EQ(attempt(listener.Port, 2000), ConnectOutcome::Connected);
        ConnectOutcome full = ConnectOutcome::Connected;
        for (int i = 0; i < 8 && full == ConnectOutcome::Connected; ++i)
            full = attempt(listener.Port, 300);
#if defined(_WIN32)
        EXPECT_TRUE(full == ConnectOutcome::TimedOut || full == ConnectOutcome::Refused);
#else
        EXPECT_EQ(full, ConnectOutcome::TimedOut);
#endif
        const uint16_t port = listener.Port;
        listener.Close();
        const ConnectOutcome closed = attempt(port, 2000);
#if defined(_WIN32)
        // Windows itself retries a refused attempt for about two seconds; Wine refuses at once.
        EXPECT_TRUE(closed == ConnectOutcome::Refused || closed == ConnectOutcome::TimedOut);
#else
        EXPECT_EQ(closed, ConnectOutcome::Refused);
#endif
    }
}

// An IPv4 address mapped into IPv6 is reached over IPv4, on Windows too, whose IPv6 sockets are IPv6-only
// unless told otherwise.
TEST(NetServices, TryConnectReachesAnIPv4ListenerThroughItsMappedIPv6Address) {
    const SocketsStarted sockets;
    LoopbackListener listener(false, 4);
    ASSERT_NE(listener.Port, 0);
    AddressV6 mapped{};
    mapped.Bytes[10] = mapped.Bytes[11] = 0xFF;
    mapped.Bytes[12] = 127;
    mapped.Bytes[15] = 1;
    EXPECT_EQ(TryConnectIPv6(mapped, listener.Port, 2000), ConnectOutcome::Connected);
}

// A reset comes only after the handshake, so the port answered; one during the handshake is a refusal.
TEST(NetServices, AConnectionThatIsResetAtOnceWasAnswered) {
    const detail::ConnectErrorCodes codes{1, 2, 3};
    EXPECT_EQ(detail::OutcomeOfConnectError(0, codes), ConnectOutcome::Connected);
    EXPECT_EQ(detail::OutcomeOfConnectError(1, codes), ConnectOutcome::Refused);
    EXPECT_EQ(detail::OutcomeOfConnectError(2, codes), ConnectOutcome::TimedOut);
    EXPECT_EQ(detail::OutcomeOfConnectError(3, codes), ConnectOutcome::Connected);
    EXPECT_EQ(detail::OutcomeOfConnectError(4, codes), ConnectOutcome::Unreachable);
}

// Each start is matched by one stop: the sockets stay usable until the last stop. On POSIX there is nothing
// to start, every start reports success, and a stop takes nothing away.
TEST(NetServices, SocketsStartAndStopInPairs) {
    EXPECT_EQ(CanMakeASocket(), !SocketsNeedStarting) << "before any start";
    ASSERT_TRUE(StartSockets());
    EXPECT_TRUE(CanMakeASocket()) << "after the first start";
    ASSERT_TRUE(StartSockets());
    StopSockets();
    EXPECT_TRUE(CanMakeASocket()) << "after one stop of two starts";
    StopSockets();
    EXPECT_EQ(CanMakeASocket(), !SocketsNeedStarting) << "after the last stop";
}

// Lookups at once need descriptors: the limit rises toward what is asked, within the hard limit, and never
// falls.
TEST(NetServices, RoomForDescriptorsRisesAndNeverFalls) {
    const int now = MakeRoomForDescriptors(0);
#if defined(_WIN32)
    EXPECT_EQ(now, INT_MAX);
#else
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(static_cast<rlim_t>(now), limit.rlim_cur);
    const rlim_t wanted = limit.rlim_cur + 16;
    const int raised = MakeRoomForDescriptors(static_cast<int>(wanted));
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(static_cast<rlim_t>(raised), limit.rlim_cur);
    EXPECT_EQ(limit.rlim_cur, wanted < limit.rlim_max ? wanted : limit.rlim_max);
    EXPECT_EQ(MakeRoomForDescriptors(1), raised);
#endif
}

TEST(NetServices, ParseIPv4ReadsTheFormsOfInetAddr) {
    const struct {
        const char* Text;
        uint32_t Expected;
        bool IsText; // IsIPv4Text, which also knows the one address whose value is InvalidIPv4
    } rows[] = {
        {"192.0.2.10", Address(192, 0, 2, 10), true},
        {"0.0.0.0", Address(0, 0, 0, 0), true},
        {"10.1", Address(10, 0, 0, 1), true},
        {"10.1.258", Address(10, 1, 1, 2), true},
        {"0x7f.0.0.1", Address(127, 0, 0, 1), true},
        {"010.0.0.1", Address(8, 0, 0, 1), true},
        {"0000000000000000000000000000000001.2.3.4", Address(1, 2, 3, 4), true},
        {"255.255.255.255", InvalidIPv4, true},
        {"4294967295", InvalidIPv4, true},
        {"0xffffffff", InvalidIPv4, true},
        {"0377.0377.0377.0377", InvalidIPv4, true},
        {"", InvalidIPv4, false},
        {"256.1.2.3", InvalidIPv4, false},
        {"1.2.3.4.5", InvalidIPv4, false},
        {"nas-home", InvalidIPv4, false},
        {"1.2.3.x", InvalidIPv4, false},
        {"1.2.3.4:80", InvalidIPv4, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(ParseIPv4(row.Text), row.Expected);
        EXPECT_EQ(IsIPv4Text(row.Text), row.IsText);
    }
}

TEST(NetServices, ParseIPv6ReadsTheSameFormsOnBothSystems) {
    const struct {
        const char* Text;
        bool Parsed;
    } rows[] = {
        {"::1", true},
        {"FD00:0:0::1", true},
        {"::ffff:1.2.3.4", true},
        {"::ffff:0.2.3.0", true},
        {"::ffff:01.2.3.4", false},
        {"::ffff:1.2.3.04", false},
        {"1::2::3", false},
        {"fe80::1%eth0", false},
        {"[::1]", false},
        {"192.0.2.1", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Text);
        AddressV6 address;
        EXPECT_EQ(ParseIPv6(row.Text, address), row.Parsed);
    }
    AddressV6 address;
    ASSERT_TRUE(ParseIPv6("::ffff:1.2.3.4", address));
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(address.Bytes, mapped, sizeof mapped), 0);
}
