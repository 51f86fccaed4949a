/*
 * Checks the rule PickInterfaceAddress uses to choose a local address for a route, first against
 * fixed rows of interface addresses and then against the running system's own routes, and checks
 * the IPv4 text helpers. The table tests build rows with Row, which parses both addresses through
 * Ip, so a bad literal fails the test instead of passing unnoticed. The system tests read live
 * data through SystemNetworkInfo, so they depend on the host having a loopback interface and, for
 * one of them, a default route.
 */
#include <gtest/gtest.h>

#include "platform/NetworkInfo.h"
#include "platform/UdpSocket.h"

using namespace platform;

namespace {
uint32_t Ip(const char* text) {
    uint32_t a = 0;
    // A failed parse is reported together with its text, but the test carries on with whatever a
    // holds.
    EXPECT_TRUE(ParseIpv4(text, a)) << text;
    return a;
}
InterfaceAddress Row(uint32_t index, const char* address, const char* mask) {
    // The name is only a label, for example "if2" for index 2.
    return InterfaceAddress{index, Ip(address), Ip(mask), "if" + std::to_string(index)};
}
}  // namespace

struct PickCase {
    const char* name;
    uint32_t routeInterface;
    const char* nextHop;
    std::vector<InterfaceAddress> rows;
    const char* expected;  // nullptr: no address
};

class PickInterfaceAddressTable : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickInterfaceAddressTable, PicksAsTheRuleSays) {
    const auto& c = GetParam();
    RouteInfo route{c.routeInterface, Ip(c.nextHop), 0};
    uint32_t picked = PickInterfaceAddress(route, c.rows);
    if (c.expected)
        EXPECT_EQ(FormatIpv4(picked), c.expected);
    else
        EXPECT_EQ(picked, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PickInterfaceAddressTable,
    ::testing::Values(
        PickCase{"SubnetWinsAtOnce", 2, "192.168.1.1",
                 {Row(2, "10.0.0.5", "255.0.0.0"), Row(2, "192.168.1.20", "255.255.255.0"), Row(2, "192.168.1.30", "255.255.255.0")},
                 "192.168.1.20"},
        PickCase{"OtherInterfacesIgnored", 2, "192.168.1.1",
                 {Row(1, "192.168.1.99", "255.255.255.0"), Row(2, "10.0.0.5", "255.0.0.0")}, "10.0.0.5"},
        PickCase{"LastRowWinsWithoutSubnetOrHostRow", 3, "172.16.0.1",
                 {Row(3, "10.0.0.5", "255.255.255.0"), Row(3, "10.0.1.5", "255.255.255.0")}, "10.0.1.5"},
        PickCase{"FirstHostRowSticks", 3, "172.16.0.1",
                 {Row(3, "10.0.0.5", "255.255.255.0"), Row(3, "10.9.9.9", "255.255.255.255"), Row(3, "10.0.1.5", "255.255.255.0")},
                 "10.9.9.9"},
        PickCase{"SubnetBeatsAnEarlierHostRow", 3, "172.16.0.1",
                 {Row(3, "10.9.9.9", "255.255.255.255"), Row(3, "172.16.0.7", "255.255.0.0")}, "172.16.0.7"},
        PickCase{"NoRowForTheInterface", 4, "8.8.8.8", {Row(1, "127.0.0.1", "255.0.0.0")}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemNetworkInfo, LoopbackRouteUsesTheLoopbackInterface) {
    auto& net = SystemNetworkInfo();
    std::vector<InterfaceAddress> rows;
    ASSERT_TRUE(net.GetInterfaceAddresses(rows));
    RouteInfo route;
    ASSERT_TRUE(net.GetBestRoute(Ip("127.0.0.1"), route));
    EXPECT_EQ(FormatIpv4(PickInterfaceAddress(route, rows)), "127.0.0.1");
}

// The test's own network has a default route (over its veth end), which is
// the interface of a route toward an address nothing more specific covers.
TEST(SystemNetworkInfo, NamesTheInterfacesOfTheDefaultRoutes) {
    auto& net = SystemNetworkInfo();
    std::vector<uint32_t> defaults;
    ASSERT_TRUE(net.GetDefaultRouteInterfaces(defaults));
    RouteInfo route;
    // An address that no more specific route covers leaves by the default route, so its interface
    // must be the only entry in the default-route list.
    if (!net.GetBestRoute(Ip("192.0.2.77"), route)) GTEST_SKIP() << "no default route here";
    EXPECT_EQ(defaults, std::vector<uint32_t>{route.interfaceIndex});
}

TEST(Ipv4Text, ParsesFormatsAndResolves) {
    uint32_t a = 0;
    EXPECT_TRUE(ParseIpv4("10.1.2.3", a));
    EXPECT_EQ(a, 0x0A010203u);
    EXPECT_EQ(FormatIpv4(a), "10.1.2.3");
    EXPECT_FALSE(ParseIpv4("10.1.2", a));
    EXPECT_FALSE(ParseIpv4("", a));
    EXPECT_TRUE(ResolveIpv4("localhost", a));
    EXPECT_EQ(FormatIpv4(a), "127.0.0.1");
    EXPECT_FALSE(ResolveIpv4("", a));
}
