// The platform's network services that need no resolver: starting the sockets and numeric IPv4 text.
#include "core/platform/Net.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "tests/support/Addresses.h"

using namespace nxCore::Platform;
using namespace nxTest;

TEST(NetServices, SocketsStartAndStopInPairs) {
    ASSERT_TRUE(StartSockets());
    ASSERT_TRUE(StartSockets());
    StopSockets();
    StopSockets();
}

TEST(NetServices, ParseIPv4ReadsTheFormsOfInetAddr) {
    const struct {
        const char* Text;
        uint32_t Expected;
    } rows[] = {
        {"192.0.2.10", Address(192, 0, 2, 10)},
        {"0.0.0.0", Address(0, 0, 0, 0)},
        {"10.1", Address(10, 0, 0, 1)},
        {"10.1.258", Address(10, 1, 1, 2)},
        {"0x7f.0.0.1", Address(127, 0, 0, 1)},
        {"010.0.0.1", Address(8, 0, 0, 1)},
        {"0000000000000000000000000000000001.2.3.4", Address(1, 2, 3, 4)},
        {"255.255.255.255", InvalidIPv4},
        {"", InvalidIPv4},
        {"256.1.2.3", InvalidIPv4},
        {"1.2.3.4.5", InvalidIPv4},
        {"nas-home", InvalidIPv4},
        {"1.2.3.x", InvalidIPv4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(ParseIPv4(row.Text), row.Expected);
    }
}
