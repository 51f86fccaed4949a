/*
 * Checks UdpSocket on loopback: binding a free port, a datagram's round trip with the sender
 * reported, non-blocking reads, refusal of a port already taken, and a Close that may be repeated.
 */
#include <gtest/gtest.h>

#include "platform/UdpSocket.h"

using namespace platform;

TEST(UdpSocket, LoopbackDatagramRoundTrip) {
    UdpSocket a, b;
    ASSERT_TRUE(a.Open(0, 0x7F000001));
    ASSERT_TRUE(b.Open(0, 0x7F000001));
    char buffer[16];
    Ipv4Endpoint from;
    EXPECT_EQ(b.ReceiveFrom(buffer, sizeof buffer, from), -1) << "reads never block";
    ASSERT_TRUE(a.SendTo("ping", 4, {0x7F000001, b.LocalPort()}));
    ASSERT_TRUE(b.WaitReadable(1000));
    EXPECT_EQ(b.ReceiveFrom(buffer, sizeof buffer, from), 4);
    EXPECT_EQ(from.port, a.LocalPort());
    EXPECT_EQ(from.address, 0x7F000001u);
}

TEST(UdpSocket, TakenPortFailsAndCloseIsIdempotent) {
    UdpSocket a, b;
    ASSERT_TRUE(a.Open(0, 0x7F000001));
    EXPECT_FALSE(b.Open(a.LocalPort(), 0x7F000001));
    a.Close();
    a.Close();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(a.SendTo("x", 1, {0x7F000001, 9}));
}
